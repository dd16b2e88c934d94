// The crash dump: what the process prints on standard output when it faults,
// before it ends with exit status 0.
//
// Layout: the signal line, the 21 words of the saved machine context (one line
// each, in the register naming of the ARM target), 512 bytes of stack from the
// saved stack pointer as 128 words, then the process's memory map. On the ARM
// target the words are the real arm_* registers; other hosts fill the same
// layout from their own saved context (see crashRegistersFrom).
//
// Everything runs inside a signal handler on the alternate signal stack: no
// allocation, no lock, no stdio. The stack is read through the kernel, which
// answers EFAULT for an address that is not mapped instead of faulting.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/daemon/signal_text.h"

// The 21 context words, in the order they are printed.
namespace vym::daemon {

enum CrashWord : int {
  kCrashTrapNo,
  kCrashErrorCode,
  kCrashOldMask,
  kCrashR0,
  kCrashR10 = kCrashR0 + 10,
  kCrashFp,
  kCrashIp,
  kCrashSp,
  kCrashLr,
  kCrashPc,
  kCrashCpsr,
  kCrashFaultAddr,
  kCrashWordCount
};
static_assert(kCrashWordCount == 21, "the dump shows 21 context words");

struct CrashRegisters {
  uint64_t word[kCrashWordCount];
};

// Number of stack words shown (512 bytes).
constexpr int kCrashStackWords = 128;

// The context words of a signal's saved context (the handler's third argument).
//
// ARM: the sigcontext words as they stand.
// x86_64 (no link register, no trap words of its own in the ARM sense):
//   trap_no=trapno  error_code=err  oldmask=the first 32 bits of the blocked mask
//   r0..r5=rdi,rsi,rdx,rcx,r8,r9 (the argument registers, like ARM's r0..r3)
//   r6=rax r7=rbx r8=r12 r9=r13 r10=r14  fp=rbp  ip=r11 (the scratch register)
//   sp=rsp  lr=r10 (x86_64 keeps the return address on the stack, shown in the
//   stack words; r15 is not shown)  pc=rip  cpsr=eflags  fault_addr=cr2
// i386: r0..r5=eax,ebx,ecx,edx,esi,edi, fp=ebp, sp=esp, pc=eip, cpsr=eflags,
//   fault_addr=cr2; r6..r10, ip and lr are 0.
// AArch64: r0..r10=x0..x10, fp=x29, ip=x16, sp, lr=x30, pc, cpsr=pstate,
//   fault_addr=fault_address; trap_no and error_code are 0.
// Other hosts: all words 0.
CrashRegisters crashRegistersFrom(const void *context);

// "Signal %d, errno %d, code %d, addr %08x\n".
void formatCrashSignalLine(SignalText &out, int sig, int err, int code, uintptr_t addr);
// One context line, e.g. "arm_r3    =0000002a\n".
void formatCrashRegisterLine(SignalText &out, int index, uint64_t value);
// One row of the stack listing: "\n%08x: " and up to four words "%08x ";
// a word that could not be read shows as "???????? ".
void formatCrashStackRow(SignalText &out, uintptr_t address, const uint32_t *words, const bool *readable,
                         int count);

// Copies len bytes from address without ever faulting; returns the number of
// bytes copied from the start (0 when the first byte is not readable).
size_t readMemorySafely(uintptr_t address, void *out, size_t len);

// Writes the whole dump to fd: signal line (with the signal information's
// si_errno, which tells what the kernel or the sender reported, not whatever
// the crashing thread's errno held), context words, stack, memory map.
void writeCrashDump(int fd, int sig, const siginfo_t *info, const void *context);

// The handler of the crash signals: the dump on standard output, then
// _exit(0). A second thread that crashes meanwhile waits for the first to end
// the process; a fault inside the dump itself ends the process at once.
[[noreturn]] void crashHandler(int sig, siginfo_t *info, void *context);

} // namespace vym::daemon
