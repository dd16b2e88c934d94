#include "vevevadezi/vym/netsvc/sntp/time_zone_text.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

#include "support/case_name.h"
#include "vevevadezi/vym/core/runtime/time_zone_rule.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::netsvc;
using namespace vym::runtime;

namespace {

struct TextCase {
  const char *key;
  const char *label;
  const char *expected;
};

const TextCase kTexts[] = {
    {"CET/CEST (EU)", "UTC+1:00 EU", "CET-1CEST,M3.5.0,M10.5.0/3"}, // EU: changes at 01:00 UTC
    {"EET/EEST (EU)", "UTC+2:00 EU", "EET-2EEST,M3.5.0/3,M10.5.0/4"},
    {"WGT/WGST (EU)", "UTC-3:00 EU", "WGT3WGST,M3.5.0/-2,M10.5.0/-1"},
    {"ABC/ABD (EU)", "UTC-1:30 EU", "ABC1:30ABD,M3.5.0/-0:30,M10.5.0/0:30"},
    {"NST/NDT (StJohns)", "UTC-3:30 StJohns", "NST3:30NDT,M3.2.0,M11.1.0"},
    {"GMT/BST (EU)", "UTC+0:00 EU", "GMT0BST,M3.5.0/1,M10.5.0"},
    {"XYZ", "UTC+2:00 EU", "XYZ-2XYZ,M3.5.0/3,M10.5.0/4"},
    {"EET/EEST (Lebanon)", "UTC+2:00 Lebanon", "EET-2EEST,M3.5.0,M10.5.0"}, // local times
    {"IST", "UTC+5:30", "IST-5:30"},
    {"EET/EEST (Russia)", "UTC+2:00 Russia", "EET-2"}, // unknown rule: none
    {"LHST/LHDT (Lord Howe Island)", "UTC+10:30 Lord Howe Island", "LHST-10:30LHDT,M10.5.0,M3.5.0"},
    {"CHAST/CHADT (Chatham)", "UTC+12:45 chatham", "CHAST-12:45CHADT,M10.1.0,M3.3.0"}, // case ignored
    {"CT", "UTC+8:00", "<+08>-8"}, // two letters: the offset names it
    {"CT/CD (US)", "UTC+8:00 US", "<+08>-8<+09>,M3.2.0,M11.1.0"},
    {"NT", "UTC-3:30", "<-0330>3:30"},
    {"AB", "UTC+0:30", "<+0030>-0:30"},
    {"ABC", "", "ABC0"},
    {"ABC", "UTC+99999999999:00", "ABC0"}, // an offset out of range counts as missing
    {"", "", "<+00>0"},
};

class TimeZoneTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TimeZoneTextTable, BuildsAValidRuleOfTheRow) {
  const TextCase &c = GetParam();
  std::string text = buildTimeZoneText(c.key, c.label);
  EXPECT_EQ(c.expected, text);
  TimeZoneRule rule;
  EXPECT_TRUE(parseTimeZoneRule(text.c_str(), &rule)) << text;
}

INSTANTIATE_TEST_SUITE_P(Rows, TimeZoneTextTable, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<TextCase> &info) {
                           return readableCaseName(info.index,
                                                   std::string(info.param.key) + " " + info.param.label);
                         });

TEST(DstRules, FirstMatchIgnoringCase) {
  EXPECT_STREQ("M3.5.0,M10.5.0", findDstRule("eu"));
  EXPECT_STREQ("J309,J56", findDstRule("BRAZIL"));
  EXPECT_STREQ("M3.4.5,J259", findDstRule("Zion"));
  EXPECT_EQ(nullptr, findDstRule("Russia"));
  EXPECT_EQ(nullptr, findDstRule(""));
  EXPECT_EQ(nullptr, findDstRule(nullptr));
}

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

// The zone files name many zones by their offset ("+0545") where the list
// has a name, so names are compared only where both come from one TZ text.
const char kWithName[] = "%Y-%m-%d %H:%M:%S %z %Z";
const char kWithoutName[] = "%Y-%m-%d %H:%M:%S %z";

std::string formatted(const struct tm &t, const char *format) {
  char text[64];
  strftime(text, sizeof text, format, &t);
  return text;
}

std::string libcLocal(int64_t t, const char *format = kWithName) {
  time_t value = static_cast<time_t>(t);
  struct tm out;
  memset(&out, 0, sizeof out);
  localtime_r(&value, &out);
  return formatted(out, format);
}

std::string ours(const TimeZoneRule &rule, int64_t t, const char *format = kWithName) {
  struct tm out;
  EXPECT_TRUE(localTimeUnder(rule, t, &out));
  return formatted(out, format);
}

// Every selectable row of the zone list gives a text the C library reads as
// the label's offset (January and July, one of them maybe an hour ahead for
// daylight time), and local time computed from it agrees with the C library.
TEST(TimeZoneRows, EveryRowGivesTheOffsetOfItsLabel) {
  std::unique_ptr<vym::params::ParamTable> table = vym::params::ParamTable::build();
  const auto *zones = vym::params::paramAs<vym::params::P3List>(table->find("ntp_tzone"));
  ASSERT_NE(nullptr, zones);
  const int64_t january = 1736942400, july = 1752580800; // 2025-01-15 and 2025-07-15, 12:00 UTC
  int rows = 0;
  for (int i = 0; i < zones->rowCount(); ++i) {
    const vym::params::P3ListRow &row = zones->rows()[i];
    if (strcmp(row.key, vym::params::P3List::kGroupKey) == 0)
      continue;
    ++rows;
    std::string text = buildTimeZoneText(row.key, row.extra);
    TimeZoneRule rule;
    ASSERT_TRUE(parseTimeZoneRule(text.c_str(), &rule)) << row.key << " -> " << text;
    int sign = row.extra[3] == '-' ? -1 : 1;
    int hours = atoi(row.extra + 4);
    int minutes = atoi(strchr(row.extra, ':') + 1);
    long east = sign * (hours * 3600L + minutes * 60L);
    ScopedTz tz(text.c_str());
    for (int64_t t : {january, july}) {
      time_t value = static_cast<time_t>(t);
      struct tm libc;
      localtime_r(&value, &libc);
      EXPECT_TRUE(libc.tm_gmtoff == east || (libc.tm_isdst && libc.tm_gmtoff == east + 3600))
          << row.key << " " << row.extra << " -> " << text << ": " << libc.tm_gmtoff;
      EXPECT_EQ(libcLocal(t), ours(rule, t)) << row.key << " -> " << text;
    }
  }
  EXPECT_EQ(188, rows); // the whole list was seen
}

// Rows whose rule is the one in force today, against the zone files of the
// system: both seconds around each change of 2024 and 2025.
struct ZoneFileCase {
  const char *key;
  const char *zoneFile;
};

const ZoneFileCase kZoneFiles[] = {
    {"CET/CEST (EU)", "Europe/Berlin"},
    {"GMT/BST (EU)", "Europe/London"},
    {"EST/EDT (US)", "America/New_York"},
    {"PST/PDT (US)", "America/Los_Angeles"},
    {"NST/NDT (StJohns)", "America/St_Johns"},
    {"IST", "Asia/Kolkata"},
    {"NPT", "Asia/Kathmandu"},
};

class ZoneFileTable : public ::testing::TestWithParam<ZoneFileCase> {};

TEST_P(ZoneFileTable, AgreesWithTheSystemZoneAroundEachChange) {
  std::unique_ptr<vym::params::ParamTable> table = vym::params::ParamTable::build();
  const auto *zones = vym::params::paramAs<vym::params::P3List>(table->find("ntp_tzone"));
  ASSERT_NE(nullptr, zones);
  uint32_t row = zones->indexOfKey(GetParam().key);
  ASSERT_NE(vym::params::P3List::kNoRow, row);
  std::string text = buildTimeZoneText(GetParam().key, zones->rows()[row].extra);
  TimeZoneRule rule;
  ASSERT_TRUE(parseTimeZoneRule(text.c_str(), &rule)) << text;
  std::string file = std::string("/usr/share/zoneinfo/") + GetParam().zoneFile;
  ScopedTz tz((":" + file).c_str());
  ASSERT_EQ(0, access(file.c_str(), R_OK)) << "tzdata is missing " << file;

  const int64_t step = 6 * 3600;
  auto theirs = [](int64_t t) { return libcLocal(t, kWithoutName); };
  auto mine = [&rule](int64_t t) { return ours(rule, t, kWithoutName); };
  int changes = 0;
  for (int64_t t = 1704067200; t < 1704067200 + 2 * 366 * 86400; t += step) {
    EXPECT_EQ(theirs(t), mine(t)) << text;
    if (theirs(t).substr(20) == theirs(t + step).substr(20))
      continue;
    int64_t low = t, high = t + step; // high: the first second of the new offset
    while (high - low > 1) {
      int64_t mid = low + (high - low) / 2;
      (theirs(mid).substr(20) == theirs(t).substr(20) ? low : high) = mid;
    }
    EXPECT_EQ(theirs(high - 1), mine(high - 1)) << text;
    EXPECT_EQ(theirs(high), mine(high)) << text;
    ++changes;
  }
  EXPECT_EQ(rule.dstName.empty() ? 0 : 4, changes) << "changes of 2024 and 2025 in " << GetParam().zoneFile;
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneFileTable, ::testing::ValuesIn(kZoneFiles),
                         [](const ::testing::TestParamInfo<ZoneFileCase> &info) {
                           return readableCaseName(info.index, info.param.zoneFile);
                         });

} // namespace
