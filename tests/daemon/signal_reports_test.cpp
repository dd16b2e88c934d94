// SIGPIPE, which any peer can cause once per connection, is reported through
// the process-wide log limit: a thousand of them give one line, and the next
// line a minute later says how many were left out.
#include "vevevadezi/vym/daemon/signal_reports.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "support/fake_ticks.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"
#include "vevevadezi/vym/daemon/signal_text.h"

using namespace vym;
using namespace vym::daemon;

namespace {

// Writes to a pipe whose reader is gone, as a write to a closed connection
// does: the kernel raises SIGPIPE in this thread, n times.
void brokenPipeWrites(int n) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(write(fds[1], "x", 1), -1);
  close(fds[1]);
}

TEST(SignalReports, BrokenPipesAreReportedWithinTheLogLimit) {
  ASSERT_TRUE(openSignalReportQueue());
  struct sigaction report = {}, old = {};
  report.sa_sigaction = shutdownSignalHandler;
  report.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&report.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &report, &old), 0);
  runtime::forgetLimitedLinesForTesting();
  fakeTicks.store(5000000);
  runtime::resetTickClockForTesting(nullptr, fakeTickSource);

  SignalText line;
  formatSignalReport(line, SIGPIPE, runtime::currentTaskName(), runtime::shutdowns.load(),
                     runtime::sigInts.load());
  const std::string expected(line.data(), line.length());

  ::testing::internal::CaptureStderr();
  brokenPipeWrites(1000);
  forwardSignalReports();
  std::string flood = ::testing::internal::GetCapturedStderr();

  fakeTicks.fetch_add(6000);
  ::testing::internal::CaptureStderr();
  brokenPipeWrites(1);
  forwardSignalReports();
  std::string later = ::testing::internal::GetCapturedStderr();

  runtime::resetTickClockForTesting(nullptr, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(flood, expected);
  EXPECT_EQ(later, "999 more lines like the next one were left out\n" + expected);
}

} // namespace
