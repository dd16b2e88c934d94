// The daemon's signal handling in real processes: crashes end with the dump
// and status 0, also for a stack overflow and for faults the kernel raises as
// SIGFPE or SIGBUS; signals sent by other processes are only reported.
#include <errno.h>
#include <gtest/gtest.h>
#include <iostream>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "child_process.h"
#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"
#include "vevevadezi/vym/daemon/signal_reports.h"

using namespace vym::daemon;
using namespace vym::runtime;

namespace {

volatile int sink;

__attribute__((noinline)) void overflowStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) // never: keeps the recursion from being seen as endless
    return;
  overflowStack(depth + 1);
  sink = frame[0];
}

void *overflowOnThread(void *) {
  installAltSignalStack();
  overflowStack(0);
  return nullptr;
}

void overflowTaskStack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, overflowOnThread, nullptr) == 0)
    pthread_join(thread, nullptr);
}

// A read beyond the end of a mapped file: the kernel raises SIGBUS.
void readTruncatedMapping() {
  int fd = memfd_create("truncated", MFD_CLOEXEC);
  void *map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED)
    sink = *static_cast<volatile char *>(map);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((noinline, no_sanitize("undefined"))) int divide(volatile int a, volatile int b) {
  return a / b;
}
#endif

// The address comes through a volatile so the compiler cannot see it is bad.
volatile uintptr_t badAddress = 16;
void writeToLowAddress() {
  *reinterpret_cast<volatile int *>(badAddress) = 1;
}

enum Stage { kStep1, kStep9 }; // handlers as after start-up step 1 or step 9

void installAt(Stage stage) {
  installAltSignalStack();
  installCrashHandlers();
  if (stage == kStep9)
    installShutdownHandlers();
}

struct CrashCase {
  const char *name;
  Stage stage;
  int sig;
  void (*trigger)();
};

void checkDump(const ChildResult &r, int sig, const char *name) {
  ASSERT_FALSE(r.timedOut) << name << ": did not end (a fault that loops?)";
  EXPECT_TRUE(r.exited) << name << ": killed by signal " << r.signal;
  EXPECT_EQ(r.exitStatus, 0) << name;
  std::string head = "Signal " + std::to_string(sig) + ", errno ";
  EXPECT_EQ(r.out.rfind(head, 0), 0u) << name << ":\n" << r.out.substr(0, 200);
  for (const char *label :
       {"\ntrap_no   =", "\narm_r10   =", "\narm_sp    =", "\narm_pc    =", "\nfault_addr=", "\n\nStack: \n"})
    EXPECT_NE(r.out.find(label), std::string::npos) << name << ": no " << label;
  EXPECT_NE(r.out.find("[stack]"), std::string::npos) << name << ": no memory map";
}

TEST(CrashSignals, CrashesPrintTheDumpAndEndWithStatusZero) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  const CrashCase cases[] = {
    {"bad address", kStep9, SIGSEGV, writeToLowAddress},
    {"abort", kStep9, SIGABRT, [] { abort(); }},
    {"SIGSEGV sent by kill", kStep9, SIGSEGV, [] { kill(getpid(), SIGSEGV); }},
    {"stack overflow on main", kStep9, SIGSEGV, [] { overflowStack(0); }},
    {"stack overflow on a thread", kStep9, SIGSEGV, overflowTaskStack},
    {"truncated mapping before step 9", kStep1, SIGBUS, readTruncatedMapping},
    {"truncated mapping after step 9", kStep9, SIGBUS, readTruncatedMapping},
    {"SIGFPE sent before step 9", kStep1, SIGFPE, [] { kill(getpid(), SIGFPE); }},
#if defined(__x86_64__) || defined(__i386__)
    // A division by zero traps only on these hosts (ARM returns 0).
    {"division by zero after step 9", kStep9, SIGFPE, [] { sink = divide(1, 0); }},
#endif
  };
  for (const CrashCase &c : cases) {
    ChildResult r = runInChild(
        [&] {
          installAt(c.stage);
          c.trigger();
          _exit(42); // not reached when the crash path runs
        },
        20000);
    checkDump(r, c.sig, c.name);
  }
}

// A SIGSEGV whose signal information carries si_errno EIO, queued to the
// calling thread itself (the kernel takes the whole record from a process
// that signals itself).
void queueSegvWithSignalErrno() {
  siginfo_t info = {};
  info.si_signo = SIGSEGV;
  info.si_errno = EIO;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGSEGV, &info);
}

// Whether a queued signal's si_errno reaches the handler here: qemu-user drops
// it on the way, a kernel does not. Probed with SIGUSR2 in this process.
bool queuedSignalErrnoArrives() {
  static volatile sig_atomic_t seen = -1;
  struct sigaction probe = {}, old = {};
  probe.sa_sigaction = [](int, siginfo_t *info, void *) { seen = info->si_errno; };
  probe.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR2, &probe, &old);
  siginfo_t info = {};
  info.si_signo = SIGUSR2;
  info.si_errno = EIO;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGUSR2, &info);
  sigaction(SIGUSR2, &old, nullptr);
  return seen == EIO;
}

// The signal line shows the errno of the signal information, not whatever the
// crashing thread's errno held (here EBADF from a failed close).
TEST(CrashSignals, TheSignalLineShowsTheErrnoOfTheSignalInformation) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  const struct {
    const char *name;
    void (*trigger)();
    const char *line;
  } cases[] = {
      {"fault", writeToLowAddress, "Signal 11, errno 0, code 1, addr 00000010\n"},
      {"queued with si_errno", queueSegvWithSignalErrno, "Signal 11, errno 5, code -1, addr "},
  };
  const bool queuedErrnoArrives = queuedSignalErrnoArrives();
  for (const auto &c : cases) {
    if (c.trigger == queueSegvWithSignalErrno && !queuedErrnoArrives) {
      std::cout << "[ SKIPPED  ] " << c.name
                << ": a queued signal's si_errno does not arrive here (emulation)\n";
      continue;
    }
    ChildResult r = runInChild(
        [&] {
          installAt(kStep9);
          close(-1);
          if (errno != EBADF)
            _exit(43);
          c.trigger();
          _exit(42);
        },
        20000);
    ASSERT_FALSE(r.timedOut) << c.name;
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << c.name << ": status " << r.exitStatus;
    EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << c.name << ":\n" << r.out.substr(0, 80);
  }
}

TEST(CrashSignals, SignalsFromOtherProcessesAreReportedAndTheDaemonGoesOn) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  struct ReportCase {
    int sig;
    const char *line;
  } cases[] = {
      {SIGFPE, "sigXXX(8) <NoTask> shutdowns:0 sigInts:0\n"},
      {SIGBUS, "sigXXX(7) <NoTask> shutdowns:0 sigInts:0\n"},
      {SIGUSR1, "sigXXX(10) <NoTask> shutdowns:0 sigInts:0\n"},
      {SIGUSR2, "sigXXX(12) <NoTask> shutdowns:0 sigInts:0\n"},
      {SIGPIPE, "sigXXX(13) <NoTask> shutdowns:0 sigInts:0\n"},
      {SIGTERM, "sigXXX(15) <NoTask> shutdowns:1 sigInts:0\n"},
      {SIGINT, "sigXXX(2) <NoTask> shutdowns:1 sigInts:1\n"},
  };
  for (const ReportCase &c : cases) {
    ChildResult r = runInChild(
        [&] {
          // The log limit starts afresh: a SIGPIPE line that an earlier test
          // of this process printed would hold this one back.
          forgetLimitedLinesForTesting();
          installAt(kStep9);
          kill(getpid(), c.sig);
          // A SIGPIPE's line waits in the queue for the supervisor's pass.
          forwardSignalReports();
          // SIGTERM and SIGINT stamp the tick of the stop request.
          bool stopRequest = c.sig == SIGTERM || c.sig == SIGINT;
          _exit(stopRequest && shutdownTick.load() == 0 ? 1 : 42);
        },
        10000);
    ASSERT_FALSE(r.timedOut) << c.sig;
    EXPECT_TRUE(r.exited) << c.sig << " killed the process";
    EXPECT_EQ(r.exitStatus, 42) << c.sig;
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
