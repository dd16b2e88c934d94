#include "vevevadezi/sim/sim_wall_clock.h"

#include <gtest/gtest.h>

using namespace vym::sim;

namespace {

int64_t secondsOf(SimWallClock &clock) {
  struct timespec now;
  EXPECT_EQ(0, clock.now(&now));
  return static_cast<int64_t>(now.tv_sec);
}

TEST(SimWallClock, StepIsRecordedAndMovesOnlyTheBoxTime) {
  SimWallClock clock;
  struct timespec host;
  ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &host));
  EXPECT_NEAR(static_cast<double>(host.tv_sec), static_cast<double>(secondsOf(clock)), 2.0);

  const struct timeval past = {946684800, 250000}; // 2000-01-01
  ASSERT_EQ(0, clock.set(past));
  EXPECT_NEAR(946684800.0, static_cast<double>(secondsOf(clock)), 2.0);
  struct timespec hostAfter;
  ASSERT_EQ(0, clock_gettime(CLOCK_REALTIME, &hostAfter));
  EXPECT_GE(hostAfter.tv_sec, host.tv_sec); // the host's clock did not follow

  const struct timeval future = {1893456000, 0}; // 2030-01-01
  ASSERT_EQ(0, clock.set(future));
  EXPECT_NEAR(1893456000.0, static_cast<double>(secondsOf(clock)), 2.0);
  std::vector<struct timeval> steps = clock.steps();
  ASSERT_EQ(2u, steps.size());
  EXPECT_EQ(946684800, steps[0].tv_sec);
  EXPECT_EQ(250000, steps[0].tv_usec);
  EXPECT_EQ(1893456000, steps[1].tv_sec);
}

// A test moves the box time to a time of its choosing; that is no step of
// the daemon's.
TEST(SimWallClock, AJumpMovesTheBoxTimeWithoutAStep) {
  SimWallClock clock;
  clock.jumpTo(1893456000); // 2030-01-01
  EXPECT_NEAR(1893456000.0, static_cast<double>(secondsOf(clock)), 2.0);
  EXPECT_TRUE(clock.steps().empty());
}

TEST(SimWallClock, RefusesMicrosecondsOutOfRangeAsSettimeofdayDoes) {
  SimWallClock clock;
  for (suseconds_t usec : {suseconds_t{-1}, suseconds_t{1000000}}) {
    errno = 0;
    EXPECT_EQ(-1, clock.set(timeval{1000, usec}));
    EXPECT_EQ(EINVAL, errno);
  }
  EXPECT_TRUE(clock.steps().empty());
}

} // namespace
