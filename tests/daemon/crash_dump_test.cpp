/*
 * Checks the crash dump writer piece by piece and as a whole: the signal line, the twenty-one
 * register lines in a fixed label order, stack rows that mark unreadable words, a memory copy that
 * stops at the first inaccessible byte, and a full dump. For the full dump, a readable page is
 * followed by a PROT_NONE page, and a real context's saved stack pointer is pointed into the
 * readable one. Each stack row is then compared with a row rebuilt by stackRow. textOf and
 * splitLines turn the output into strings for these comparisons.
 */
#include "vevevadezi/vym/daemon/crash_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

using namespace vym::daemon;

namespace {

std::string textOf(const SignalText &t) {
  return std::string(t.data(), t.length());
}

// Splits at every newline and keeps the piece after the last one, so "a\n" gives {"a", ""} and an
// empty text gives one empty line; the tests count on that trailing empty element.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Expected labels, indexed by word number; each is padded to eleven characters so the hex value
// always starts in the same column.
const char *const kLabels[kCrashWordCount] = {
    "trap_no   =", "error_code=", "oldmask   =", "arm_r0    =", "arm_r1    =", "arm_r2    =", "arm_r3    =",
    "arm_r4    =", "arm_r5    =", "arm_r6    =", "arm_r7    =", "arm_r8    =", "arm_r9    =", "arm_r10   =",
    "arm_fp    =", "arm_ip    =", "arm_sp    =", "arm_lr    =", "arm_pc    =", "arm_cpsr  =", "fault_addr=",
};

TEST(CrashDumpLayout, SignalLine) {
  SignalText t;
  formatCrashSignalLine(t, 11, 2, 1, 0x1c);
  // The address is printed as eight zero-padded hex digits, so 0x1c becomes 0000001c; the other
  // numbers are plain decimal, negatives included.
  EXPECT_EQ(textOf(t), "Signal 11, errno 2, code 1, addr 0000001c\n");
  t.clear();
  formatCrashSignalLine(t, 6, 0, -6, 0);
  EXPECT_EQ(textOf(t), "Signal 6, errno 0, code -6, addr 00000000\n");
}

TEST(CrashDumpLayout, TheTwentyOneContextLinesInOrder) {
  SignalText t;
  for (int i = 0; i < kCrashWordCount; ++i)
    formatCrashRegisterLine(t, i, 0x100u + static_cast<unsigned>(i));
  formatCrashRegisterLine(t, kCrashWordCount, 1); // no such word: nothing
  std::vector<std::string> lines = splitLines(textOf(t));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kCrashWordCount) + 1); // the last is empty
  for (int i = 0; i < kCrashWordCount; ++i) {
    char expected[32];
    // For i = 0 this builds "trap_no   =00000100": eight hex digits straight after the label.
    snprintf(expected, sizeof(expected), "%s%08x", kLabels[i], 0x100u + static_cast<unsigned>(i));
    EXPECT_EQ(lines[static_cast<size_t>(i)], expected);
  }
  EXPECT_EQ(lines.back(), "");
}

TEST(CrashDumpLayout, StackRowMarksWordsThatCouldNotBeRead) {
  SignalText t;
  uint32_t words[4] = {0x1, 0xdeadbeef, 0, 0x7};
  bool readable[4] = {true, true, false, false};
  formatCrashStackRow(t, 0xbeffe010, words, readable, 4);
  // A row begins with a newline, then the address and a colon, and each word is followed by one
  // space; a word flagged unreadable prints as eight question marks whatever its value.
  EXPECT_EQ(textOf(t), "\nbeffe010: 00000001 deadbeef ???????? ???????? ");
}

TEST(CrashDumpRead, CopiesReadableMemoryAndStopsAtAGap) {
  long page = sysconf(_SC_PAGESIZE);
  char *area = static_cast<char *>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  memset(area, 0x5a, static_cast<size_t>(page));
  // The first page is readable and filled with 0x5a and the second is inaccessible, which gives a
  // known boundary for the reads below.
  ASSERT_EQ(mprotect(area + page, static_cast<size_t>(page), PROT_NONE), 0);

  char out[16] = {};
  uintptr_t start = reinterpret_cast<uintptr_t>(area);
  EXPECT_EQ(readMemorySafely(start, out, sizeof(out)), sizeof(out));
  EXPECT_EQ(out[15], 0x5a);
  // Eight bytes before the inaccessible page: those eight, then the gap.
  uintptr_t nearEnd = start + static_cast<uintptr_t>(page) - 8;
  EXPECT_EQ(readMemorySafely(nearEnd, out, sizeof(out)), 8u);
  // A start inside the inaccessible page copies nothing, and so does address zero on the next
  // line.
  EXPECT_EQ(readMemorySafely(start + static_cast<uintptr_t>(page), out, 4), 0u);
  EXPECT_EQ(readMemorySafely(0, out, 4), 0u);
  munmap(area, static_cast<size_t>(2 * page));
}

// Points the saved stack pointer of a context somewhere else.
bool setSavedStackPointer(ucontext_t *uc, uintptr_t sp) {
#if defined(__x86_64__)
  uc->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp);
#elif defined(__i386__)
  uc->uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(sp);
#elif defined(__arm__)
  uc->uc_mcontext.arm_sp = sp;
#elif defined(__aarch64__)
  uc->uc_mcontext.sp = sp;
#else
  (void)uc;
  (void)sp;
  // On other architectures this returns false, so the caller skips the test instead of dumping an
  // untouched context.
  return false;
#endif
  return true;
}

// Writes a dump for a made-up SIGSEGV (errno 5, SEGV_MAPERR, address 0x1234) through a temporary
// file's descriptor and reads it back. If no temporary file can be made it returns an empty
// string, which the caller's line-count assertion then rejects.
std::string dumpText(const ucontext_t &uc) {
  siginfo_t info = {};
  info.si_signo = SIGSEGV;
  info.si_errno = 5;
  info.si_code = SEGV_MAPERR;
  info.si_addr = reinterpret_cast<void *>(0x1234);
  FILE *file = tmpfile();
  if (file == nullptr)
    return std::string();
  writeCrashDump(fileno(file), SIGSEGV, &info, &uc);
  std::string text;
  // writeCrashDump wrote through the raw descriptor and left its offset at the end; rewinding
  // seeks back to the start so that fread sees the dump.
  rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    text.append(buffer, n);
  fclose(file);
  return text;
}

// Builds the expected text of one stack row without the leading newline, because splitLines drops
// it. The first readableWords words are printed in hex and the rest as question marks; only 0 or 4
// is passed.
std::string stackRow(uintptr_t address, const uint32_t *words, int readableWords) {
  char row[96];
  int len = snprintf(row, sizeof(row), "%08lx: ", static_cast<unsigned long>(address));
  for (int i = 0; i < 4; ++i) {
    if (i < readableWords)
      len += snprintf(row + len, sizeof(row) - static_cast<size_t>(len), "%08x ", words[i]);
    else
      len += snprintf(row + len, sizeof(row) - static_cast<size_t>(len), "???????? ");
  }
  return row;
}

// The whole dump: the structure the log readers rely on, the stack words as
// they are in memory at the saved SP, and a stack that runs into unmapped
// memory listed up to the gap instead of faulting inside the handler.
TEST(CrashDumpLayout, WholeDumpListsTheMemoryAtTheSavedStackPointer) {
  long page = sysconf(_SC_PAGESIZE);
  char *area = static_cast<char *>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, static_cast<size_t>(page), PROT_NONE), 0);
  uint32_t *words = reinterpret_cast<uint32_t *>(area);
  // Each word holds its own index plus 0xc0de0000, so a row taken from the wrong offset cannot
  // match.
  for (long i = 0; i < page / 4; ++i)
    words[i] = 0xc0de0000u + static_cast<uint32_t>(i);

  struct Case {
    long offset;      // of the saved SP into the readable page
    int readableRows; // rows before the unmapped page
  } cases[] = {{0, kCrashStackWords / 4}, {page - 256, 16}};
  for (const Case &c : cases) {
    ucontext_t uc;
    ASSERT_EQ(getcontext(&uc), 0);
    uintptr_t sp = reinterpret_cast<uintptr_t>(area + c.offset);
    if (!setSavedStackPointer(&uc, sp))
      GTEST_SKIP() << "no saved stack pointer on this host";
    std::vector<std::string> lines = splitLines(dumpText(uc));
    ASSERT_GT(lines.size(), 58u);
    EXPECT_EQ(lines[0], "Signal 11, errno 5, code 1, addr 00001234");
    for (int i = 0; i < kCrashWordCount; ++i)
      EXPECT_EQ(lines[static_cast<size_t>(i) + 1].rfind(kLabels[i], 0), 0u)
          << lines[static_cast<size_t>(i) + 1];
    char spLine[48];
    snprintf(spLine, sizeof(spLine), "arm_sp    =%08lx", static_cast<unsigned long>(sp));
    EXPECT_EQ(lines[1 + kCrashSp], spLine);
    EXPECT_EQ(lines[22], "");
    EXPECT_EQ(lines[23], "Stack: ");
    for (int row = 0; row < kCrashStackWords / 4; ++row) {
      uintptr_t address = sp + static_cast<uintptr_t>(row) * 16;
      // For rows past the gap this pointer lands in the inaccessible page, but stackRow never
      // reads it when given zero readable words.
      const uint32_t *at = reinterpret_cast<const uint32_t *>(area + c.offset + row * 16);
      EXPECT_EQ(lines[24 + static_cast<size_t>(row)], stackRow(address, at, row < c.readableRows ? 4 : 0))
          << "row " << row << " at offset " << c.offset;
    }
    // The memory map starts on the line after the last stack row.
    EXPECT_NE(lines[24 + kCrashStackWords / 4].find('-'), std::string::npos)
        << lines[24 + kCrashStackWords / 4];
    std::string rest;
    for (size_t i = 24 + kCrashStackWords / 4; i < lines.size(); ++i)
      rest += lines[i] + "\n";
    EXPECT_NE(rest.find("[stack]"), std::string::npos) << "the memory map follows the stack";
  }
  munmap(area, static_cast<size_t>(2 * page));
}

} // namespace
