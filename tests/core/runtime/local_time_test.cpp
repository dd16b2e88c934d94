/*
 * Tests the process-wide local time zone: a POSIX TZ string given to setLocalTimeZone decides how
 * formatLocalTime and localTime render the fake wall clock. A rejected or empty string falls back
 * to UTC, and results stay whole when the zone changes meanwhile or from another thread.
 */
#include "vevevadezi/vym/core/runtime/local_time.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/fake_wall_clock.h"

using namespace vym::runtime;

namespace {

class LocalTimeTest : public ::testing::Test {
protected:
  // The zone is process-wide, so each test resets it to UTC on the way out.
  ~LocalTimeTest() override { setLocalTimeZone(nullptr); }
  FakeWallClock clock_{1719835200}; // 2024-07-01 12:00:00 UTC
};

std::string formatted(int64_t t, const char *format = "%Y-%m-%d %H:%M:%S %z %Z") {
  char text[80];
  formatLocalTime(t, format, text, sizeof text);
  return text;
}

TEST_F(LocalTimeTest, ZoneAppliesToTheWallClockTime) {
  EXPECT_EQ(1719835200, wallClockSeconds());
  EXPECT_EQ("2024-07-01 12:00:00 +0000 UTC", formatted(wallClockSeconds()));
  ASSERT_TRUE(setLocalTimeZone("CET-1CEST,M3.5.0,M10.5.0"));
  EXPECT_EQ("CET-1CEST,M3.5.0,M10.5.0", localTimeZone());
  EXPECT_EQ("2024-07-01 14:00:00 +0200 CEST", formatted(wallClockSeconds()));
  // 1 January falls outside the March to October summer rule, so the same zone gives CET at +0100.
  EXPECT_EQ("2024-01-01 01:00:00 +0100 CET", formatted(1704067200));
  clock_.setSeconds(1704067200);
  struct tm local;
  ASSERT_TRUE(localTime(wallClockSeconds(), &local));
  EXPECT_EQ(0, local.tm_isdst);
  EXPECT_EQ(3600, local.tm_gmtoff);
}

TEST_F(LocalTimeTest, InvalidOrEmptyZoneMeansUtc) {
  ASSERT_TRUE(setLocalTimeZone("IST-5:30"));
  EXPECT_EQ("2024-07-01 17:30:00 +0530 IST", formatted(wallClockSeconds()));
  // A standard name needs at least three letters, so this is rejected and the earlier IST zone is
  // dropped rather than kept.
  EXPECT_FALSE(setLocalTimeZone("CT-8"));
  EXPECT_EQ("", localTimeZone());
  EXPECT_EQ("2024-07-01 12:00:00 +0000 UTC", formatted(wallClockSeconds()));
  ASSERT_TRUE(setLocalTimeZone("IST-5:30"));
  EXPECT_TRUE(setLocalTimeZone(""));
  EXPECT_EQ("2024-07-01 12:00:00 +0000 UTC", formatted(wallClockSeconds()));
}

TEST_F(LocalTimeTest, ZoneNameOfAnEarlierResultOutlivesAZoneChange) {
  ASSERT_TRUE(setLocalTimeZone("EST5EDT,M3.2.0,M11.1.0"));
  struct tm earlier;
  ASSERT_TRUE(localTime(wallClockSeconds(), &earlier));
  for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0", "IST-5:30", "", "EST5EDT,M3.2.0,M11.1.0"})
    setLocalTimeZone(zone);
  // tm_zone still points at valid text after four later zone changes.
  EXPECT_STREQ("EDT", earlier.tm_zone);
}

TEST_F(LocalTimeTest, FormatterTakesZoneChangesFromOtherThreads) {
  ASSERT_TRUE(setLocalTimeZone("CET-1CEST,M3.5.0,M10.5.0"));
  std::thread changer([] {
    for (int i = 0; i < 2000; ++i)
      setLocalTimeZone(i % 2 ? "CET-1CEST,M3.5.0,M10.5.0" : "NST3:30NDT,M3.2.0,M11.1.0");
  });
  for (int i = 0; i < 2000; ++i) {
    std::string text = formatted(wallClockSeconds(), "%H:%M %Z");
    // 12:00 UTC is 14:00 CEST and 09:30 NDT; a mix such as "14:00 NDT" would mean one call read
    // half of each zone.
    EXPECT_TRUE(text == "14:00 CEST" || text == "09:30 NDT") << text;
  }
  changer.join();
}

TEST_F(LocalTimeTest, FormatterLeavesAnEmptyTextWhenTheBufferIsShort) {
  char text[4] = "xyz";
  // Ten characters plus the terminator do not fit in four bytes, so the result is 0; the text
  // checked after both calls is empty.
  EXPECT_EQ(0u, formatLocalTime(wallClockSeconds(), "%Y-%m-%d", text, sizeof text));
  EXPECT_EQ(0u, formatLocalTime(wallClockSeconds(), nullptr, text, sizeof text));
  EXPECT_STREQ("", text);
}

} // namespace
