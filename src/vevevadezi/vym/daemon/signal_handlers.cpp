#include "vevevadezi/vym/daemon/signal_handlers.h"

#include <errno.h>
#include <initializer_list>
#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/daemon/crash_dump.h"
#include "vevevadezi/vym/daemon/signal_reports.h"
#include "vevevadezi/vym/daemon/signal_text.h"
#include "vevevadezi/vym/panel/blinker_task.h"

namespace vym::daemon {

namespace {
// SA_RESTART keeps the semantics the daemon's code was written against: a
// report does not make blocking reads and writes fail with EINTR (waits in
// poll, epoll and sleep still return early, which is what ends them at stop).
int install(int sig, void (*handler)(int, siginfo_t *, void *), bool blockOthers) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  if (blockOthers)
    sigfillset(&action.sa_mask); // no report line in the middle of a dump
  else
    sigemptyset(&action.sa_mask);
  return sigaction(sig, &action, nullptr);
}

void crashSignal(int sig, siginfo_t *info, void *context) {
  crashHandler(sig, info, context);
}
} // namespace

bool isFaultSignal(int sig, const siginfo_t *info) {
  return (sig == SIGFPE || sig == SIGBUS) && info != nullptr && info->si_code > 0;
}

bool installCrashHandlers() {
  struct Entry {
    int sig;
    const char *failure;
  };
  // SIGIOT is SIGABRT under another name; installing it again changes nothing.
  static const Entry kCrashSignals[] = {
      {SIGSEGV, "SIGSEGV fail to install"}, {SIGILL, "SIGILL fail to install"},
      {SIGABRT, "SIGABRT fail to install"}, {SIGFPE, "SIGFPE fail to install"},
      {SIGBUS, "SIGBUS fail to install"},   {SIGSYS, "SIGSYS fail to install"},
      {SIGXCPU, "SIGXCPU fail to install"}, {SIGIOT, "SIGIOT fail to install"},
      {SIGXFSZ, "SIGXFSZ fail to install"},
  };
  for (const Entry &entry : kCrashSignals) {
    if (install(entry.sig, crashSignal, true) != 0) {
      perror(entry.failure);
      return false;
    }
  }
  if (install(SIGTERM, shutdownSignalHandler, false) != 0) {
    perror("SIGTERM fail to install");
    return false;
  }
  return true;
}

void installShutdownHandlers() {
  openSignalReportQueue();
  if (install(SIGFPE, shutdownSignalHandler, false) != 0)
    fprintf(stderr, "####### install SIGFPE handler failed!\n########");
  for (int sig : {SIGTERM, SIGBUS, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE})
    install(sig, shutdownSignalHandler, false);
}

void shutdownSignalHandler(int sig, siginfo_t *info, void *context) {
  if (isFaultSignal(sig, info))
    crashHandler(sig, info, context);

  int savedErrno = errno;
  if (sig == SIGINT)
    ++runtime::sigInts;
  if (sig == SIGINT || sig == SIGTERM) {
    // 0 means "no stop asked for", so a signal in the clock's first tick
    // stamps 1.
    int64_t now = runtime::tickCountSignalSafe();
    runtime::shutdownTick.store(now > 0 ? now : 1);
    ++runtime::shutdowns;
  }
  SignalText line;
  formatSignalReport(line, sig, runtime::currentTaskName(), runtime::shutdowns.load(),
                     runtime::sigInts.load());
  if (sig == SIGPIPE)
    queueSignalReport(line);
  else
    line.writeTo(STDERR_FILENO);
  errno = savedErrno;
}

void ledTestSignalHandler(int sig) {
  int savedErrno = errno;
  panel::requestLedTest();
  SignalText line;
  line.text("testSigHandler(").decimal(sig).text(") <").text(runtime::currentTaskName()).text("> shutdowns:");
  line.decimal(runtime::shutdowns.load()).text(" sigInts:").decimal(runtime::sigInts.load()).character('\n');
  line.writeTo(STDERR_FILENO);
  errno = savedErrno;
}

} // namespace vym::daemon
