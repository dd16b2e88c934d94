// P3List: row selectors, matching, and the time-zone list.
#include <map>
#include <set>

#include "params_fixture.h"

namespace {

struct SelectorCase {
  int selector;
  const char *text; // "" with an error line for rows beyond the table
};

// language: en (selected) ... es is row 3, 10 rows.
const SelectorCase kLanguageSelectors[] = {
    {P3List::kSelected, "en"},
    {-1, "en_EN.UTF-8"}, // all bits set: the column bits say extra
    {P3List::kSelected | P3List::kDisplayColumn, "English"},
    {P3List::kSelected | P3List::kExtraColumn, "en_EN.UTF-8"},
    {2, "fr"},
    {3 | P3List::kExtraColumn, "es_ES.UTF-8"},
    {6 | P3List::kDisplayColumn, "日本語"},
    {9 | P3List::kDisplayColumn, "한국어"},
    {9, "kr"},
    // Column bits take the row from the low 16 bits only.
    {0x50000 | 2 | P3List::kDisplayColumn, "Français"},
    {10, ""},
    {10 | P3List::kExtraColumn, ""},
    {0x12345, ""}, // no column bits: the whole selector is the row
};

TEST_F(ParamsTest, LanguageSelectors) {
  P3List &language = as<P3List>("language");
  for (const SelectorCase &c : kLanguageSelectors) {
    ::testing::internal::CaptureStderr();
    std::string text = language.text(c.selector);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.text) << std::hex << c.selector;
    EXPECT_EQ(err.empty(), *c.text != '\0') << std::hex << c.selector << ": " << err;
  }
}

TEST_F(ParamsTest, RowBeyondTheTablePrintsTheErrorLine) {
  P3List &language = as<P3List>("language");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(language.text(10 | P3List::kExtraColumn), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR P3List ill base idx:x0000000a\n");
}

TEST(P3ListNoRow, ToTextWithoutSelectedRowPrintsTheErrorLine) {
  static const P3ListRow rows[] = {{"a", "A", ""}, {"b", "B", ""}};
  P3List list("t", "missing", 2, rows, 0);
  EXPECT_EQ(list.selectedRow(), P3List::kNoRow);
  EXPECT_EQ(list.hasValue(), 0);
  EXPECT_STREQ(list.currentKey(), "");
  EXPECT_EQ(list.currentText(), "");
  EXPECT_EQ(list.fileText(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(list.toText(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR P3List ill base idx:x80000000\n");
  std::string raw;
  EXPECT_EQ(list.snmpValue(raw), 0);
  EXPECT_EQ(list.matches(""), 1);
}

TEST_F(ParamsTest, MatchesIgnoresCaseAndMatchesAnyTakesAList) {
  P3List &relay = as<P3List>("relay_ctrl"); // fix
  EXPECT_EQ(relay.matches("FIX"), 1);
  EXPECT_EQ(relay.matches("fi"), 0);
  const char *const modes[] = {"eve", "Fix", nullptr};
  const char *const others[] = {"eve", "stat", nullptr};
  EXPECT_EQ(relay.matchesAny(modes), 1);
  EXPECT_EQ(relay.matchesAny(others), 0);
  EXPECT_EQ(relay.indexOfKey("stat"), 2u);
  EXPECT_EQ(relay.indexOfKey("STAT"), P3List::kNoRow);
  EXPECT_EQ(relay.indexOfKey(nullptr), P3List::kNoRow);
}

TEST_F(ParamsTest, TimeZoneRows) {
  P3List &tz = as<P3List>("ntp_tzone");
  ASSERT_EQ(tz.rowCount(), 225);
  int groups = 0;
  for (int i = 0; i < tz.rowCount(); ++i) {
    const P3ListRow &r = tz.rows()[i];
    if (std::string(r.key) == P3List::kGroupKey) {
      ++groups;
      EXPECT_STREQ(r.extra, "") << i;
      EXPECT_EQ(std::string(r.display).rfind("UTC", 0), 0u) << i;
    } else {
      EXPECT_STREQ(r.key, r.display) << i;
    }
  }
  EXPECT_EQ(groups, 37);
  EXPECT_STREQ(tz.rows()[0].display, "UTC-11:00");
  EXPECT_STREQ(tz.rows()[224].key, "LINT");
  EXPECT_STREQ(tz.rows()[224].extra, "UTC+14:00");

  struct ZoneCase {
    const char *key;
    const char *extra; // of the first row with that key
    const char *group; // display text of the group row above it
  };
  const ZoneCase zones[] = {
      {"CET/CEST (EU)", "UTC+1:00 EU", "UTC+1:00"},
      {"EST/EDT (US)", "UTC-5:00 US", "UTC-5:00"},
      {"CST", "UTC-6:00", "UTC-6:00"}, // the first of UTC-6:00, UTC+8:00 and UTC+9:30
      {"EST", "UTC-5:00", "UTC-5:00"},
      {"CST (South Australia)", "UTC+9:30 South Australia", "UTC+9:30"},
      {"LHST (Lord Howe Island)", "UTC+10:30 Lord Howe Island", "UTC+10:30"},
      {"CHAST/CHADT (Chatham)", "UTC+12:45 Chatham", "UTC+12:45"},
      {"NUT", "UTC-11:00", "UTC-11:00"},
  };
  for (const ZoneCase &z : zones) {
    uint32_t row = tz.indexOfKey(z.key);
    ASSERT_LT(row, 225u) << z.key;
    EXPECT_STREQ(tz.rows()[row].extra, z.extra) << z.key;
    uint32_t g = row;
    while (std::string(tz.rows()[g].key) != P3List::kGroupKey)
      --g;
    EXPECT_STREQ(tz.rows()[g].display, z.group) << z.key;
  }
  // Exactly these keys stand in more than one group.
  std::map<std::string, int> keys;
  for (int i = 0; i < tz.rowCount(); ++i)
    if (std::string(tz.rows()[i].key) != P3List::kGroupKey)
      ++keys[tz.rows()[i].key];
  std::set<std::string> repeated;
  for (const auto &k : keys)
    if (k.second > 1)
      repeated.insert(k.first);
  EXPECT_EQ(repeated, (std::set<std::string>{"AST", "CST", "EST", "GST", "LKT", "WST"}));
  EXPECT_EQ(keys.size(), 181u); // 188 zone rows: CST three times, five keys twice
  // The selected default and its extra, as the time-zone code reads them.
  EXPECT_EQ(tz.text(P3List::kSelected | P3List::kExtraColumn), "UTC+1:00 EU");
}

} // namespace
