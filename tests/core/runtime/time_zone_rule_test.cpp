// The zone rules against the C library's own reading of the same TZ texts:
// every change of daylight time in two years is found with the C library and
// both seconds around it compared, plus a sweep across the years.
#include "vevevadezi/vym/core/runtime/time_zone_rule.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>

#include "support/case_name.h"

using namespace vym::runtime;

namespace {

// Sets TZ for this test process and restores it afterwards.
class ScopedTz {
public:
  explicit ScopedTz(const char *tz) {
    const char *old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_)
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool hadOld_ = false;
  std::string old_;
};

struct tm libcLocal(int64_t t) {
  time_t value = static_cast<time_t>(t);
  struct tm out;
  memset(&out, 0, sizeof out);
  localtime_r(&value, &out);
  return out;
}

void expectSameAsLibc(const TimeZoneRule &rule, int64_t t) {
  struct tm expected = libcLocal(t);
  struct tm got;
  ASSERT_TRUE(localTimeUnder(rule, t, &got)) << t;
  char e[64], g[64];
  strftime(e, sizeof e, "%Y-%m-%d %H:%M:%S %z %Z wday %w yday %j", &expected);
  strftime(g, sizeof g, "%Y-%m-%d %H:%M:%S %z %Z wday %w yday %j", &got);
  EXPECT_STREQ(e, g) << "at " << t;
  EXPECT_EQ(expected.tm_isdst, got.tm_isdst) << "at " << t;
}

// The first second at which the C library's daylight flag differs from t's,
// searched in (t, t + span].
int64_t libcChangeAfter(int64_t t, int64_t span) {
  int dst = libcLocal(t).tm_isdst;
  int64_t low = t, high = t + span;
  while (high - low > 1) {
    int64_t mid = low + (high - low) / 2;
    if (libcLocal(mid).tm_isdst == dst)
      low = mid;
    else
      high = mid;
  }
  return high;
}

const char *const kZones[] = {
    "CET-1CEST,M3.5.0,M10.5.0",       // Europe
    "NST3:30NDT,M3.2.0,M11.1.0",      // half-hour offset west
    "GMT0BST,M3.5.0,M10.5.0",         // zero offset
    "AEST-10AEDT,M10.1.0,M3.5.0",     // southern hemisphere
    "NZST-12NZDT,M10.1.0,M3.3.0",     // near the date line
    "IRST-3:30IRDT,J81,J265",         // Julian days, leap year included
    "EET-2EEST,M3.5.4,M10.5.5",       // last Thursday/Friday
    "CLT4CLST,M10.2.0,M3.2.0",        // second week, southern
    "BRT3BRST,J309,J56",              // Julian dates across the new year
    "ABC3DEF,59,300/1:30",            // zero-based days, explicit time
    "XYZ-2XYZ,M3.5.0,M10.5.0",        // the same name twice
    "HNT4HDT3:30,M4.1.0/0,M10.5.0/3", // explicit daylight offset
    "IST-5:30",                       // no daylight time
    "<+08>-8",                        // quoted name
    "<-0330>3:30",
};

class ZoneAgainstLibc : public ::testing::TestWithParam<const char *> {};

TEST_P(ZoneAgainstLibc, BothSidesOfEveryChangeAndASweepAgree) {
  TimeZoneRule rule;
  ASSERT_TRUE(parseTimeZoneRule(GetParam(), &rule));
  ScopedTz tz(GetParam());
  const int64_t from = 1704067200; // 2024-01-01 00:00 UTC
  const int64_t to = from + 2 * 366 * 86400;
  int changes = 0;
  for (int64_t t = from; t < to; t += 6 * 3600) {
    if (libcLocal(t).tm_isdst != libcLocal(t + 6 * 3600).tm_isdst) {
      int64_t change = libcChangeAfter(t, 6 * 3600);
      expectSameAsLibc(rule, change - 1);
      expectSameAsLibc(rule, change);
      ++changes;
    }
  }
  EXPECT_EQ(!rule.dstName.empty() && rule.dstEast != rule.stdEast ? 4 : 0, changes);
  // Far dates up to the 2038 and 2106 boundaries, leap days, as far as the C
  // library's time_t reaches (32 bits on some targets). (The C library
  // computes the changes of years before 1970 from 1970's, so those are left
  // out.)
  const int64_t last = std::min<int64_t>(4354819200, std::numeric_limits<time_t>::max());
  for (int64_t t = 0; t < last; t += 86400 * 97 + 3607)
    expectSameAsLibc(rule, t);
  for (int64_t t : {int64_t{951782400}, int64_t{2147483647}, int64_t{2147483648}, int64_t{4107542399}})
    if (t <= last)
      expectSameAsLibc(rule, t);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneAgainstLibc, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return readableCaseName(info.index, info.param);
                         });

TEST(TimeZoneRule, RefusesTextsThatAreNotCompleteRules) {
  const char *const bad[] = {
      "",
      "CT-8",
      "<CT>-8",
      "CET",
      "CET-1CEST,M3.5.0",
      "CET-1CEST,M13.5.0,M10.5.0",
      "CET-25",
      "C3T-1",
      "CET-1CEST,M3.6.0,M10.5.0",
      "CET-1CEST,M3.5.7,M10.5.0",
      "CET-1CEST,J0,J365",
      "CET-1CEST,366,1",
      "CET-1CEST,M3.5.0,M10.5.0/",
      "CET-1 ",
      "CET-1CEST,M3.5.0,M10.5.0,",
      "<CET-1",
      "CET-1:60",
      "CET-1CEST,M3.5.0/200,M10.5.0",
  };
  for (const char *text : bad) {
    TimeZoneRule rule;
    rule.stdName = "kept";
    EXPECT_FALSE(parseTimeZoneRule(text, &rule)) << '"' << text << '"';
    EXPECT_EQ("kept", rule.stdName) << '"' << text << '"';
  }
  TimeZoneRule rule;
  EXPECT_FALSE(parseTimeZoneRule(nullptr, &rule));
}

TEST(TimeZoneRule, ReadsNamesOffsetsAndDates) {
  TimeZoneRule rule;
  ASSERT_TRUE(parseTimeZoneRule("NST3:30NDT,M3.2.0,J59/-1", &rule));
  EXPECT_EQ("NST", rule.stdName);
  EXPECT_EQ("NDT", rule.dstName);
  EXPECT_EQ(-(3 * 3600 + 30 * 60), rule.stdEast);
  EXPECT_EQ(-(2 * 3600 + 30 * 60), rule.dstEast);
  EXPECT_EQ(TimeZoneDate::MonthWeekDay, rule.start.kind);
  EXPECT_EQ(3, rule.start.month);
  EXPECT_EQ(2, rule.start.week);
  EXPECT_EQ(0, rule.start.day);
  EXPECT_EQ(7200, rule.start.seconds);
  EXPECT_EQ(TimeZoneDate::Julian, rule.end.kind);
  EXPECT_EQ(59, rule.end.day);
  EXPECT_EQ(-3600, rule.end.seconds);
}

TEST(TimeZoneRule, RefusesYearsThatDoNotFit) {
  TimeZoneRule utc;
  struct tm out;
  EXPECT_FALSE(localTimeUnder(utc, INT64_MAX, &out));
  EXPECT_FALSE(localTimeUnder(utc, INT64_MIN, &out));
}

} // namespace
