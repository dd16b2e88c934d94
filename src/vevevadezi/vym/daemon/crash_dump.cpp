/*
 * Builds the crash dump from a signal's saved context and writes it through SignalText buffers and
 * raw write calls. crashHandler lets only the first faulting thread in, by a compare-and-swap on
 * its kernel thread id. That thread calls writeCrashDump, which prints the signal line, the
 * context words mapped by crashRegistersFrom, stack rows read through readMemorySafely, and
 * /proc/self/maps. Memory reads try process_vm_readv first and fall back to a pipe when that call
 * is refused.
 */
#include "vevevadezi/vym/daemon/crash_dump.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace vym::daemon {

namespace {
const char *const kWordLabels[kCrashWordCount] = {
    "trap_no   =", "error_code=", "oldmask   =", "arm_r0    =", "arm_r1    =", "arm_r2    =", "arm_r3    =",
    "arm_r4    =", "arm_r5    =", "arm_r6    =", "arm_r7    =", "arm_r8    =", "arm_r9    =", "arm_r10   =",
    "arm_fp    =", "arm_ip    =", "arm_sp    =", "arm_lr    =", "arm_pc    =", "arm_cpsr  =", "fault_addr=",
};

// Kernel thread id of the thread that writes the dump; 0 while none does.
std::atomic<long> dumpingThread{0};

// Widens an address so every value is formatted as one 64-bit type; on a 32-bit target the high
// half is zero.
uint64_t bits(uintptr_t value) {
  return static_cast<uint64_t>(value);
}

// Reads one aligned piece through a pipe: write() copies from our own memory
// inside the kernel and reports EFAULT where process_vm_readv is not allowed.
bool readThroughPipe(int pipeFds[2], uintptr_t address, void *out, size_t len) {
  // A pipe that could not be opened is marked -1, and then no word can be read.
  if (pipeFds[0] < 0)
    return false;
  // The kernel copies from address into the pipe, so an unmapped address makes write fail rather
  // than raise a signal.
  ssize_t put = write(pipeFds[1], reinterpret_cast<const void *>(address), len);
  if (put <= 0)
    return false;
  char scratch[16];
  // A short write leaves bytes in the pipe; they are drained into scratch (pieces are at most 4
  // bytes) so the next piece does not read them, and the piece still counts as failed.
  ssize_t got = read(pipeFds[0], put == static_cast<ssize_t>(len) ? out : scratch, static_cast<size_t>(put));
  return put == static_cast<ssize_t>(len) && got == put;
}

bool readThroughKernel(uintptr_t address, void *out, size_t len) {
  struct iovec local = {out, len};
  struct iovec remote = {reinterpret_cast<void *>(address), len};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}
} // namespace

CrashRegisters crashRegistersFrom(const void *context) {
  // Zeroed first, so a null context and any word a host does not fill print as 0.
  CrashRegisters r = {};
  if (context == nullptr)
    return r;
  const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__arm__)
  const auto &m = uc->uc_mcontext;
  // In the same order as kWordLabels, so word i prints under label i.
  const unsigned long words[kCrashWordCount] = {
      m.trap_no, m.error_code, m.oldmask, m.arm_r0, m.arm_r1, m.arm_r2,   m.arm_r3,
      m.arm_r4,  m.arm_r5,     m.arm_r6,  m.arm_r7, m.arm_r8, m.arm_r9,   m.arm_r10,
      m.arm_fp,  m.arm_ip,     m.arm_sp,  m.arm_lr, m.arm_pc, m.arm_cpsr, m.fault_address};
  for (int i = 0; i < kCrashWordCount; ++i)
    r.word[i] = words[i];
#elif defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  // -1 marks the word with no x86_64 register; oldmask is filled from the signal mask below.
  const int map[kCrashWordCount] = {REG_TRAPNO, REG_ERR, -1,      REG_RDI, REG_RSI, REG_RDX, REG_RCX,
                                    REG_R8,     REG_R9,  REG_RAX, REG_RBX, REG_R12, REG_R13, REG_R14,
                                    REG_RBP,    REG_R11, REG_RSP, REG_R10, REG_RIP, REG_EFL, REG_CR2};
  for (int i = 0; i < kCrashWordCount; ++i)
    r.word[i] = map[i] < 0 ? 0 : static_cast<uint64_t>(g[map[i]]);
  uint32_t mask = 0;
  // memcpy takes the first 32 bits of the blocked mask without depending on the layout of
  // sigset_t.
  memcpy(&mask, &uc->uc_sigmask, sizeof(mask));
  r.word[kCrashOldMask] = mask;
#elif defined(__i386__)
  const greg_t *g = uc->uc_mcontext.gregs;
  r.word[kCrashTrapNo] = static_cast<uint32_t>(g[REG_TRAPNO]);
  r.word[kCrashErrorCode] = static_cast<uint32_t>(g[REG_ERR]);
  r.word[kCrashOldMask] = uc->uc_mcontext.oldmask;
  const int regs[6] = {REG_EAX, REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI};
  for (int i = 0; i < 6; ++i)
    r.word[kCrashR0 + i] = static_cast<uint32_t>(g[regs[i]]);
  r.word[kCrashFp] = static_cast<uint32_t>(g[REG_EBP]);
  r.word[kCrashSp] = static_cast<uint32_t>(g[REG_ESP]);
  r.word[kCrashPc] = static_cast<uint32_t>(g[REG_EIP]);
  r.word[kCrashCpsr] = static_cast<uint32_t>(g[REG_EFL]);
  r.word[kCrashFaultAddr] = uc->uc_mcontext.cr2;
#elif defined(__aarch64__)
  const auto &m = uc->uc_mcontext;
  for (int i = 0; i <= 10; ++i)
    r.word[kCrashR0 + i] = m.regs[i];
  r.word[kCrashFp] = m.regs[29];
  r.word[kCrashIp] = m.regs[16];
  r.word[kCrashSp] = m.sp;
  r.word[kCrashLr] = m.regs[30];
  r.word[kCrashPc] = m.pc;
  r.word[kCrashCpsr] = m.pstate;
  r.word[kCrashFaultAddr] = m.fault_address;
  uint32_t mask = 0;
  memcpy(&mask, &uc->uc_sigmask, sizeof(mask));
  r.word[kCrashOldMask] = mask;
#else
  (void)uc;
#endif
  return r;
}

void formatCrashSignalLine(SignalText &out, int sig, int err, int code, uintptr_t addr) {
  out.text("Signal ").decimal(sig).text(", errno ").decimal(err).text(", code ").decimal(code);
  out.text(", addr ").hex(bits(addr), 8).character('\n');
}

void formatCrashRegisterLine(SignalText &out, int index, uint64_t value) {
  // An out-of-range index writes nothing, so kWordLabels is never read past its 21 entries.
  if (index < 0 || index >= kCrashWordCount)
    return;
  out.text(kWordLabels[index]).hex(value, 8).character('\n');
}

void formatCrashStackRow(SignalText &out, uintptr_t address, const uint32_t *words, const bool *readable,
                         int count) {
  out.text("\n").hex(bits(address), 8).text(": ");
  for (int i = 0; i < count; ++i) {
    if (readable[i])
      out.hex(words[i], 8).character(' ');
    else
      out.text("???????? ");
  }
}

size_t readMemorySafely(uintptr_t address, void *out, size_t len) {
  // Word by word, so that a listing that runs off the end of the stack still
  // shows every word before the gap.
  int pipeFds[2] = {-1, -1};
  bool kernelRead = true;
  size_t done = 0;
  char *dest = static_cast<char *>(out);
  while (done < len) {
    // Pieces of 4 bytes, the last one shorter when len is not a multiple of 4: len 10 reads 4, 4,
    // then 2.
    size_t piece = len - done < 4 ? len - done : 4;
    bool ok = false;
    if (kernelRead) {
      errno = 0;
      ok = readThroughKernel(address + done, dest + done, piece);
      // Only ENOSYS and EPERM switch to the pipe for the rest of the call; any other failure, such
      // as EFAULT, just ends the copy at this piece.
      if (!ok && (errno == ENOSYS || errno == EPERM)) {
        kernelRead = false; // not allowed here (a seccomp filter): use a pipe
        // Non-blocking, so a read from an empty pipe returns at once instead of stopping the
        // handler.
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
          pipeFds[0] = pipeFds[1] = -1;
      }
    }
    if (!kernelRead)
      ok = readThroughPipe(pipeFds, address + done, dest + done, piece);
    // The first unreadable piece stops the copy; done counts only the whole pieces before it.
    if (!ok)
      break;
    done += piece;
  }
  if (pipeFds[0] >= 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
  return done;
}

void writeCrashDump(int fd, int sig, const siginfo_t *info, const void *context) {
  SignalText line;
  // With no signal information, errno, code and address print as 0.
  formatCrashSignalLine(line, sig, info ? info->si_errno : 0, info ? info->si_code : 0,
                        info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  line.writeTo(fd);

  CrashRegisters regs = crashRegistersFrom(context);
  for (int i = 0; i < kCrashWordCount; ++i) {
    formatCrashRegisterLine(line, i, regs.word[i]);
    // Flushes before the buffer comes within 64 bytes of its capacity; a register line is 20 bytes
    // (11-character label, 8 hex digits, newline).
    if (line.length() > SignalText::kCapacity - 64)
      line.writeTo(fd);
  }
  line.writeTo(fd);

  line.text("\nStack: ");
  uintptr_t sp = static_cast<uintptr_t>(regs.word[kCrashSp]);
  // 128 words make 32 rows of four words, 16 bytes apart: row 2 starts at sp + 32.
  for (int row = 0; row < kCrashStackWords / 4; ++row) {
    uintptr_t address = sp + static_cast<uintptr_t>(row) * 16;
    uint32_t words[4] = {};
    bool readable[4] = {};
    for (int i = 0; i < 4; ++i)
      readable[i] = readMemorySafely(address + static_cast<uintptr_t>(i) * 4, &words[i], 4) == 4;
    formatCrashStackRow(line, address, words, readable, 4);
    line.writeTo(fd);
  }
  line.character('\n').writeTo(fd);

  // The memory map, in pieces of up to 255 bytes until its end.
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char piece[255];
    for (;;) {
      ssize_t n = read(maps, piece, sizeof(piece));
      // EINTR retries the read; end of file or any other error ends the map listing.
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      writeAllSignalSafe(fd, piece, static_cast<size_t>(n));
    }
    close(maps);
  }
}

void crashHandler(int sig, siginfo_t *info, void *context) {
  // The kernel thread id is stored, so a fault inside the dump can be told apart from a fault on
  // another thread.
  long self = syscall(SYS_gettid);
  long expected = 0;
  // Only the thread that swaps 0 for its own id writes the dump; on failure, expected holds the id
  // of the thread already dumping.
  if (!dumpingThread.compare_exchange_strong(expected, self)) {
    if (expected == self)
      _exit(0); // the dump itself faulted: end as a crash ends
    for (;;)
      pause(); // another thread dumps and ends the process
  }
  // After the dump, _exit ends the process without atexit handlers or a stdio flush.
  writeCrashDump(STDOUT_FILENO, sig, info, context);
  _exit(0);
}

} // namespace vym::daemon
