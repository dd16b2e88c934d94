#include <gtest/gtest.h>

#include "vevevadezi/vym/core/runtime/tick_clock.h"

using namespace vym::runtime;

namespace {

// A device counter that answers a given number of times, then fails; and a
// fallback whose base has nothing to do with the device's.
int deviceAnswers;
int64_t deviceValue;
int64_t fallbackValue;

bool scriptedDevice(int64_t *ticks) {
  if (deviceAnswers <= 0)
    return false;
  --deviceAnswers;
  *ticks = deviceValue;
  return true;
}
int64_t scriptedFallback() {
  return fallbackValue;
}

class TickClock : public ::testing::Test {
protected:
  void SetUp() override {
    deviceAnswers = 0;
    deviceValue = 5000;
    fallbackValue = 4000000000LL; // past 2^31: no 32-bit arithmetic anywhere
  }
  void TearDown() override { resetTickClockForTesting(nullptr, nullptr); }
};

TEST_F(TickClock, FirstReadingIsTheZeroPoint) {
  resetTickClockForTesting(nullptr, scriptedFallback);
  EXPECT_EQ(tickCount(), 0);
  fallbackValue += 250;
  EXPECT_EQ(tickCount(), 250);
  EXPECT_EQ(uptimeTicks(), 250);
  EXPECT_EQ(tickCountSignalSafe(), 250);
}

TEST_F(TickClock, SwitchToTheFallbackContinuesTheCount) {
  deviceAnswers = 2;
  resetTickClockForTesting(scriptedDevice, scriptedFallback);
  EXPECT_EQ(tickCount(), 0);
  deviceValue += 700;
  EXPECT_EQ(tickCount(), 700);
  // The device fails from now on: the count goes on from 700, not from the
  // difference between the two sources.
  EXPECT_EQ(tickCount(), 700);
  fallbackValue += 30;
  EXPECT_EQ(tickCount(), 730);
  // Once fallen back, a device that answers again is not asked any more.
  deviceAnswers = 10;
  deviceValue = 1;
  fallbackValue += 5;
  EXPECT_EQ(tickCount(), 735);
  EXPECT_EQ(deviceAnswers, 10);
}

TEST_F(TickClock, ReadingBeforeTheDeviceOpensStaysOnTheFallback) {
  resetTickClockForTesting(nullptr, scriptedFallback);
  EXPECT_EQ(tickCount(), 0);
  deviceAnswers = 10;
  setTickCounterReader(scriptedDevice);
  fallbackValue += 100;
  EXPECT_EQ(tickCount(), 100);
  EXPECT_EQ(deviceAnswers, 10);
}

TEST_F(TickClock, MonotonicSourceAdvancesInHundredths) {
  resetTickClockForTesting(nullptr, nullptr);
  int64_t first = tickCount();
  struct timespec pause = {0, 120 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  int64_t second = tickCount();
  EXPECT_GE(second - first, 11);
  EXPECT_LT(second - first, 200);
}

// Waits given in milliseconds become whole ticks rounded up, so that no wait
// ends before the time asked for; seconds are whole seconds, the rest dropped.
TEST(TickConversions, RoundWaitsUpAndSecondsDown) {
  struct Case {
    int64_t ms, ticks;
  } msCases[] = {{0, 0}, {1, 1}, {9, 1}, {10, 1}, {11, 2}, {250, 25}, {1000, 100}};
  for (const Case &c : msCases)
    EXPECT_EQ(msToTicks(c.ms), c.ticks) << c.ms;
  EXPECT_EQ(ticksToMs(25), 250);
  EXPECT_EQ(secondsToTicks(3), 300);
  EXPECT_EQ(ticksToSeconds(299), 2);
  EXPECT_EQ(ticksToSeconds(300), 3);
}

TEST(TickConversions, DeadlineAfterTicksIsInMilliseconds) {
  EXPECT_EQ(msDeadlineAfterTicks(-1), -1);
  int64_t before = monotonicMs();
  int64_t deadline = msDeadlineAfterTicks(50);
  int64_t after = monotonicMs();
  EXPECT_GE(deadline, before + 500);
  EXPECT_LE(deadline, after + 500);
  int64_t now = msDeadlineAfterTicks(0);
  EXPECT_GE(now, after);
}

} // namespace
