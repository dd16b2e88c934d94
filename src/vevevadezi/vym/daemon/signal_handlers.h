// The daemon's signal handling.
//
// Crash signals (SIGSEGV, SIGILL, SIGABRT, SIGSYS, SIGXCPU, SIGXFSZ, and SIGFPE
// and SIGBUS when the kernel raised them for a fault) print the crash dump on
// standard output and end the process with exit status 0. SIGTERM and SIGINT
// start the orderly stop; SIGUSR1, SIGUSR2, SIGPIPE and a SIGFPE or SIGBUS that
// another process sent are reported on standard error (SIGPIPE within the log
// limit) and otherwise ignored.
//
// Every handler runs on the thread's alternate signal stack and uses only
// atomics and write(2).
#pragma once

#include <signal.h>

// Start-up step 1: the crash handlers, then the report handler for SIGTERM. At
// the first installation that fails, prints its "... fail to install" text
// with perror and installs no further handler; returns false then.
namespace vym::daemon {

bool installCrashHandlers();

// Start-up step 9: the report handler for SIGFPE (a failure prints
// "####### install SIGFPE handler failed!\n########"), SIGTERM, SIGBUS,
// SIGINT, SIGUSR1, SIGUSR2 and SIGPIPE, and the queue of the lines that go
// through the log limit.
void installShutdownHandlers();

// SIGINT counts in `sigInts`; SIGINT and SIGTERM stamp `shutdownTick` and
// count in `shutdowns`; every signal then writes
// "sigXXX(%d) <%s> shutdowns:%d sigInts:%d\n" to standard error, a SIGPIPE's
// line through the log limit (signal_reports.h), since any peer can repeat
// it. A SIGFPE or SIGBUS that the kernel raised for a fault (si_code > 0)
// would only repeat when the handler returned, so it takes the crash path
// instead.
void shutdownSignalHandler(int sig, siginfo_t *info, void *context);

// The handler of the LED test signal (57), installed by the "Blinker" task:
// asks for the LED test and writes "testSigHandler(%d) <%s> shutdowns:%d
// sigInts:%d\n" to standard error.
void ledTestSignalHandler(int sig);

// Whether a signal is the kernel's report of a fault of the running code, which
// cannot be ignored: returning would execute the faulting instruction again.
bool isFaultSignal(int sig, const siginfo_t *info);

} // namespace vym::daemon
