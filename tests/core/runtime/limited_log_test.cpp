// The process-wide log limit: a line of one shape once a minute, and before
// the next one the count of those left out, exactly.
#include "vevevadezi/vym/core/runtime/limited_log.h"

#include <gtest/gtest.h>
#include <string>

#include "support/fake_ticks.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace {

TEST(LimitedLog, TheNextLineCountsTheLinesLeftOut) {
  struct Case {
    int leftOut;
    const char *notice;
  } const cases[] = {
      {0, ""},
      {1, "1 more lines like the next one were left out\n"},
      {2, "2 more lines like the next one were left out\n"},
      {500, "500 more lines like the next one were left out\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leftOut);
    vym::runtime::forgetLimitedLinesForTesting();
    fakeTicks.store(1000000);
    vym::runtime::resetTickClockForTesting(nullptr, fakeTickSource);
    ::testing::internal::CaptureStderr();
    vym::runtime::printLimited("peer 192.0.2.1 refused\n");
    for (int i = 0; i < c.leftOut; ++i) {
      fakeTicks.fetch_add(1);
      vym::runtime::printLimited(("peer 192.0.2." + std::to_string(i % 200) + " refused\n").c_str());
    }
    fakeTicks.store(1000000 + 6000);
    vym::runtime::printLimited("peer 198.51.100.7 refused\n");
    std::string out = ::testing::internal::GetCapturedStderr();
    vym::runtime::resetTickClockForTesting(nullptr, nullptr);
    EXPECT_EQ(out, std::string("peer 192.0.2.1 refused\n") + c.notice + "peer 198.51.100.7 refused\n");
  }
}

} // namespace
