// The crash dump shows the saved machine context of the code that faulted.
//
// A child loads known values into registers and then loads from an unmapped
// address. Its dump must carry those values in the lines of the registers that
// held them, a program counter inside the program's code, a stack pointer
// inside a writable mapping with the stack listing starting there, and the
// child must end with status 0. On the ARM target, and under qemu-user, which
// delivers the signal with a real ARM ucontext, these are the arm_* registers
// themselves; on x86_64 the registers the dump maps onto the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"

using namespace vym::daemon;
using namespace vym::runtime;

namespace {

// In the page at address 0, which is never mapped.
constexpr uint32_t kFaultAddress = 0x10;

struct RegisterValue {
  const char *label; // as the dump prints it, up to and including the "="
  uint64_t value;
};

// What the faulting load leaves behind: its address in r0 (on x86_64 rdi,
// which the dump shows as r0) and a marker in each of the other registers.
// r1..r3 are rsi, rdx and rcx there, r8 is r12 and r10 is r14.
const RegisterValue kExpectedRegisters[] = {
    {"arm_r0    =", kFaultAddress}, {"arm_r1    =", 0xa5a55a01}, {"arm_r2    =", 0xa5a55a02},
    {"arm_r3    =", 0xa5a55a03},    {"arm_r8    =", 0xa5a55a08}, {"arm_r10   =", 0xa5a55a0a},
};

// Loads the markers, then faults; never returns.
[[noreturn]] __attribute__((noinline)) void faultWithKnownRegisters() {
#if defined(__arm__)
  asm volatile("movw r1, #0x5a01\n\tmovt r1, #0xa5a5\n\t"
               "movw r2, #0x5a02\n\tmovt r2, #0xa5a5\n\t"
               "movw r3, #0x5a03\n\tmovt r3, #0xa5a5\n\t"
               "movw r8, #0x5a08\n\tmovt r8, #0xa5a5\n\t"
               "movw r10, #0x5a0a\n\tmovt r10, #0xa5a5\n\t"
               "mov r0, %0\n\t"
               "ldr r0, [r0]\n\t"
               :
               : "I"(kFaultAddress)
               : "r0", "r1", "r2", "r3", "r8", "r10", "memory");
#elif defined(__x86_64__)
  asm volatile("mov $0xa5a55a01, %%esi\n\t"
               "mov $0xa5a55a02, %%edx\n\t"
               "mov $0xa5a55a03, %%ecx\n\t"
               "mov $0xa5a55a08, %%r12d\n\t"
               "mov $0xa5a55a0a, %%r14d\n\t"
               "mov %0, %%edi\n\t"
               "mov (%%rdi), %%eax\n\t"
               :
               : "i"(kFaultAddress)
               : "rax", "rdi", "rsi", "rdx", "rcx", "r12", "r14", "memory");
#endif
  __builtin_trap(); // other hosts: a crash all the same, without known registers
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The context lines ("label=value", the label ten characters wide), keyed by
// label; *count is the number of such lines, repeated labels included.
std::map<std::string, std::string> contextWords(const std::vector<std::string> &lines, int *count) {
  std::map<std::string, std::string> words;
  *count = 0;
  for (const std::string &line : lines) {
    if (line.size() > 11 && line[10] == '=' && line.find(' ', 11) == std::string::npos) {
      words[line.substr(0, 11)] = line.substr(11);
      ++*count;
    }
  }
  return words;
}

struct Mapping {
  uint64_t start = 0, end = 0;
  std::string perms;
};

// The lines of /proc/self/maps at the end of the dump.
std::vector<Mapping> mappingsOf(const std::vector<std::string> &lines) {
  std::vector<Mapping> maps;
  for (const std::string &line : lines) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (sscanf(line.c_str(), "%llx-%llx %4[rwxps-] ", &start, &end, perms) == 3 && strlen(perms) == 4)
      maps.push_back({start, end, perms});
  }
  return maps;
}

const Mapping *mappingHolding(const std::vector<Mapping> &maps, uint64_t address) {
  for (const Mapping &m : maps) {
    if (m.start <= address && address < m.end)
      return &m;
  }
  return nullptr;
}

TEST(CrashContext, DumpShowsTheRegistersOfTheFaultingCode) {
  ChildResult r = runInChild(
      [] {
        installAltSignalStack();
        if (installCrashHandlers())
          faultWithKnownRegisters();
        _exit(42);
      },
      30000);
  ASSERT_FALSE(r.timedOut) << r.out;
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.out;
  EXPECT_EQ(r.exitStatus, 0) << r.out;

  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  // A fault of an unmapped address (SEGV_MAPERR) at the address loaded from.
  EXPECT_EQ(lines[0].rfind("Signal 11, errno ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", code 1, addr 00000010"), std::string::npos) << lines[0];

  int count = 0;
  std::map<std::string, std::string> words = contextWords(lines, &count);
  EXPECT_EQ(count, 21) << r.out;
  auto word = [&](const char *label) -> uint64_t {
    auto found = words.find(label);
    if (found == words.end()) {
      ADD_FAILURE() << "no line " << label << " in:\n" << r.out;
      return 0;
    }
    EXPECT_GE(found->second.size(), 8u) << label;
    EXPECT_EQ(found->second.find_first_not_of("0123456789abcdef"), std::string::npos) << label;
    return strtoull(found->second.c_str(), nullptr, 16);
  };
#if defined(__arm__) || defined(__x86_64__)
  for (const RegisterValue &reg : kExpectedRegisters)
    EXPECT_EQ(word(reg.label), reg.value) << reg.label;
#endif

  std::vector<Mapping> maps = mappingsOf(lines);
  ASSERT_FALSE(maps.empty()) << "no memory map in:\n" << r.out;
  uint64_t pc = word("arm_pc    =");
  uint64_t sp = word("arm_sp    =");
  const Mapping *code = mappingHolding(maps, pc);
  ASSERT_NE(code, nullptr) << "pc " << std::hex << pc << " lies in no mapping";
  EXPECT_EQ(code->perms[2], 'x') << "pc " << std::hex << pc << " lies in " << code->perms;
  const Mapping *stack = mappingHolding(maps, sp);
  ASSERT_NE(stack, nullptr) << "sp " << std::hex << sp << " lies in no mapping";
  EXPECT_EQ(stack->perms.substr(0, 2), "rw");

  // The stack listing starts at the saved stack pointer, and its first row
  // could be read.
  auto stackLine = std::find(lines.begin(), lines.end(), "Stack: ");
  ASSERT_TRUE(stackLine != lines.end() && stackLine + 1 != lines.end()) << r.out;
  char firstRow[32];
  snprintf(firstRow, sizeof(firstRow), "%08llx: ", static_cast<unsigned long long>(sp));
  EXPECT_EQ((stackLine + 1)->rfind(firstRow, 0), 0u) << *(stackLine + 1);
  EXPECT_EQ((stackLine + 1)->find('?'), std::string::npos) << *(stackLine + 1);

#if defined(__arm__)
  // User mode; the Thumb bit says which instruction set the faulting code ran in.
  uint64_t cpsr = word("arm_cpsr  =");
  EXPECT_EQ(cpsr & 0x1f, 0x10u) << std::hex << cpsr;
#if defined(__thumb__)
  EXPECT_NE(cpsr & 0x20, 0u) << std::hex << cpsr;
#else
  EXPECT_EQ(cpsr & 0x20, 0u) << std::hex << cpsr;
#endif
#endif
}

} // namespace
