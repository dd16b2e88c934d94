// The variable store: what is kept, what a lookup finds, and how it grows.
#include <climits>
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

#include "template_fakes.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/web/template/variable_lookup.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

TEST(VariableStore, FirstValueWinsAndNewlinesBecomeBreaks) {
  VariableStore store;
  store.setVar("ErrMsg", "first");
  store.setVar("ErrMsg", "second");
  store.setVar("Two", "a\nb");
  store.setVar("Part", "abcdef", 3);
  store.setVar("Nul", "ab\0cd", 5);
  EXPECT_STREQ("first", store.find("ErrMsg"));
  EXPECT_STREQ("a<br>\nb", store.find("Two"));
  EXPECT_STREQ("abc", store.find("Part"));
  EXPECT_STREQ("ab", store.find("Nul"));
  EXPECT_EQ(nullptr, store.find("Err"));
}

TEST(VariableStore, RefusedArgumentsStoreNothing) {
  VariableStore store;
  store.setVar(nullptr, "v");
  store.setVar("a", nullptr);
  store.setVar("b", "v", -1);
  store.setVarf(nullptr, "%d", 1);
  store.setVarf("c", nullptr);
  EXPECT_EQ(0u, store.used());
}

TEST(VariableStore, FormattedAndIndexedNamesAreCut) {
  VariableStore store;
  std::string longText(400, 'x');
  store.setVarf("F", "%s", longText.c_str());
  EXPECT_EQ(std::string(VariableStore::kMaxFormatted, 'x'), store.find("F"));
  std::string longName(100, 'n');
  store.setIndexedVar(longName.c_str(), 5, "v");
  EXPECT_STREQ("v", store.find(std::string(VariableStore::kMaxIndexedName, 'n').c_str()));
  store.setIndexedVar(std::string(VariableStore::kMaxIndexedName - 2, 'm').c_str(), 12345, "cut");
  EXPECT_STREQ("cut", store.find((std::string(VariableStore::kMaxIndexedName - 2, 'm') + "12").c_str()));
  store.setIndexedVar("neg_", -7, "minus");
  store.setIndexedVar("min_", INT_MIN, "least");
  store.setIndexedVar("zero_", 0, "nought");
  EXPECT_STREQ("minus", store.find("neg_-7"));
  EXPECT_STREQ("least", store.find("min_-2147483648"));
  EXPECT_STREQ("nought", store.find("zero_", 0));
  store.setIndexedVarf("slot_", 12, "%02d", 3);
  EXPECT_STREQ("03", store.find("slot_", 12));
  EXPECT_STREQ("03", store.find("slot_12"));
}

TEST(VariableStore, CountersAndIndexedLookups) {
  VariableStore store;
  store.setVar("UTAB#", "4");
  store.setVar("port_10", "ten");
  store.setVar("port_1", "one");
  EXPECT_EQ(4, store.getCounter("UTAB"));
  EXPECT_EQ(-1, store.getCounter("NONE"));
  EXPECT_STREQ("one", store.find("port_", 1));
  EXPECT_STREQ("ten", store.find("port_", 10));
  EXPECT_EQ(nullptr, store.find("port_", 2));
  EXPECT_EQ(nullptr, store.find("port_"));
}

TEST(VariableStore, GrowsInStepsKeepingEntriesAndRecordsTheLargest) {
  VariableStore::resetStatistics();
  VariableStore store;
  store.setPageIndex(55);
  EXPECT_EQ(VariableStore::kInitialSize, store.capacity());
  std::string value(5000, 'v');
  store.setVar("early", "kept");
  store.setVar("big", value.c_str());
  EXPECT_EQ(0u, store.capacity() % VariableStore::kGrowStep);
  EXPECT_GE(store.capacity(), store.used());
  EXPECT_STREQ("kept", store.find("early"));
  EXPECT_EQ(value, store.find("big"));
  VariableStore::Statistics stats = VariableStore::statistics();
  EXPECT_EQ(store.capacity(), stats.maxCapacity);
  EXPECT_EQ(store.used(), stats.maxUsed);
  EXPECT_EQ(55, stats.maxUsedPage);
  store.setVar("late_7", "beyond the first block");
  store.clear();
  EXPECT_EQ(nullptr, store.find("early"));
  EXPECT_EQ(VariableStore::kInitialSize, store.capacity());
  // Nothing of the grown block is looked at any more (the sanitizer run sees
  // a read past the new block).
  EXPECT_EQ(nullptr, store.find("late_7"));
  EXPECT_EQ(nullptr, store.find("late_", 7));
  // After a reset a small store is the largest again.
  VariableStore::resetStatistics();
  store.setVar("small", "s");
  stats = VariableStore::statistics();
  EXPECT_EQ(VariableStore::kInitialSize, stats.maxCapacity);
  EXPECT_EQ(store.used(), stats.maxUsed);
}

TEST(VariableStore, TextFromOutsideIsStoredAsText) {
  VariableStore store;
  store.setTextVar("UsbName", "<script>\"x\"&'{'</script>");
  EXPECT_STREQ("&lt;script&gt;&quot;x&quot;&amp;&#39;{&#39;&lt;/script&gt;", store.find("UsbName"));
}

// Lookups of rows: a name followed by the number its digits read as. The
// first entry set wins, whichever split of its name a lookup asks for.
TEST(VariableStore, RowLookupsFindTheFirstEntryOfTheirNumber) {
  VariableStore store;
  const char *entries[][2] = {
      {"UTAB#", "3"},         {"UTAB_slot_1", "one"}, {"UTAB_slot_12", "twelve"},
      {"UTAB_slot_1", "dup"}, {"UTAB_slot_007", "7"}, {"UTAB_slot_7", "late 7"},
      {"row0", "zero"},       {"rowA", "letter"},     {"big99999999999", "clamped"},
      {"x5y", "five"},        {"x5", "plain five"},   {"UTAB_odd_3", "odd"},
  };
  for (const auto &e : entries)
    store.setVar(e[0], e[1]);
  struct {
    const char *name;
    int index;
    const char *value;
  } cases[] = {
      {"UTAB#", VariableStore::kNoIndex, "3"},
      {"UTAB", VariableStore::kNoIndex, nullptr},
      {"UTAB", 0, nullptr}, // "#" is no digit: a counter is no row
      {"UTAB_slot_", 1, "one"},
      {"UTAB_slot_1", VariableStore::kNoIndex, "one"}, // set twice: the first
      {"UTAB_slot_", 12, "twelve"},
      {"UTAB_slot_1", 2, "twelve"}, // another split of the same name
      {"UTAB_slot_", 7, "7"},       // leading zeros, set before "UTAB_slot_7"
      {"UTAB_slot_0", 7, "7"},
      {"UTAB_slot_00", 7, "7"},
      {"UTAB_slot_7", VariableStore::kNoIndex, "late 7"},
      {"UTAB_slot_", 2, nullptr},
      {"UTAB_slot_", -1, nullptr},
      {"UTAB_slot", 1, nullptr}, // "_" is no digit
      {"row", 0, "zero"},
      {"row", 1, nullptr},
      {"ro", 0, "zero"},           // "w0" reads as 0, and row0 came first
      {"big", INT_MAX, "clamped"}, // past the int range: clamped
      {"x", 5, "five"},            // digits followed by more text
      {"x5", VariableStore::kNoIndex, "plain five"},
      {"x5", 0, "five"}, // "y" reads as 0
      {"UTAB_odd_", 3, "odd"},
      {"", 0, "3"}, // "U" reads as 0 too
  };
  for (const auto &c : cases) {
    const char *found = store.find(c.name, c.index);
    if (c.value == nullptr)
      EXPECT_EQ(nullptr, found) << c.name << " " << c.index;
    else
      EXPECT_STREQ(c.value, found) << c.name << " " << c.index;
  }
}

// Row 0 also finds a name that goes on with a letter (it reads as 0), but
// only when that entry came before the one with the digits.
TEST(VariableStore, RowZeroFindsTheEarlierOfALetterAndADigit) {
  VariableStore store;
  store.setVar("portName", "letter first");
  store.setVar("port0", "digit");
  store.setVar("lamp0", "digit first");
  store.setVar("lampX", "letter");
  store.setVar("only_b", "letter only");
  EXPECT_STREQ("letter first", store.find("port", 0));
  EXPECT_STREQ("digit first", store.find("lamp", 0));
  EXPECT_STREQ("letter only", store.find("only_", 0));
  EXPECT_EQ(nullptr, store.find("only_", 1));
  EXPECT_EQ(nullptr, store.find("only_b", 0)); // nothing follows
}

// The lookups as the store has always answered them, by walking the entries,
// for names and values made up by a fixed seed: the index must agree on each.
std::string walkedFind(const std::vector<std::pair<std::string, std::string>> &entries,
                       const std::string &name, int index, bool *found) {
  for (const auto &e : entries) {
    if (e.first.compare(0, name.size(), name) != 0 || e.first.size() < name.size())
      continue;
    const char *rest = e.first.c_str() + name.size();
    bool match = index == VariableStore::kNoIndex
                     ? *rest == '\0'
                     : isalnum(static_cast<unsigned char>(*rest)) && vym::text::leadingInt(rest) == index;
    if (match) {
      *found = true;
      return e.second;
    }
  }
  *found = false;
  return "";
}

TEST(VariableStore, AgreesWithAWalkOfTheEntriesWhileGrowing) {
  VariableStore store;
  std::vector<std::pair<std::string, std::string>> entries;
  const char *stems[] = {"UTAB_slot_", "UTAB_", "row", "r", "name", "n4m3_", "UTAB#", "x"};
  const char *tails[] = {"", "0", "1", "12", "007", "a", "b3", "99999999999", "#", "_x"};
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string name = std::string(stems[next() % 8]) + tails[next() % 10];
    if (next() % 3 == 0)
      name += std::to_string(next() % 40);
    std::string value = "v" + std::to_string(i);
    store.setVar(name.c_str(), value.c_str());
    entries.emplace_back(name, value);
    if (i % 97 != 0 && i != 2999)
      continue;
    // Every query form against everything stored so far.
    for (const char *stem : stems)
      for (const char *tail : tails)
        for (int index : {VariableStore::kNoIndex, 0, 1, 3, 7, 12, 39, INT_MAX, -1}) {
          std::string query = std::string(stem) + tail;
          bool expected = false;
          std::string value = walkedFind(entries, query, index, &expected);
          const char *got = store.find(query.c_str(), index);
          ASSERT_EQ(expected, got != nullptr) << i << ": " << query << " " << index;
          if (expected) {
            ASSERT_EQ(value, got) << i << ": " << query << " " << index;
          }
        }
  }
  EXPECT_GT(store.capacity(), VariableStore::kInitialSize);
  store.clear();
  EXPECT_EQ(nullptr, store.find("x"));
  EXPECT_EQ(nullptr, store.find("UTAB_slot_", 1));
  store.setVar("UTAB_slot_1", "after clear");
  EXPECT_STREQ("after clear", store.find("UTAB_slot_", 1));
}

TEST(GetVar, CutsToTheBufferAndReturnsTheFullLength) {
  FakeContext ctx;
  FakeHost host;
  ctx.store.setVar("V", "abcdef");
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(6, getVar(ctx, host, "V", VariableStore::kNoIndex, buf, 4));
  EXPECT_EQ("abcd####", std::string(buf, 8));
  EXPECT_EQ(6, getVar(ctx, host, "V", VariableStore::kNoIndex, buf, 8));
  EXPECT_STREQ("abcdef", buf);
  EXPECT_EQ(-1, getVar(ctx, host, nullptr, 0, buf, 8));
  // The request texts that need room give nothing in a small buffer.
  ctx.refresh = "<meta>";
  EXPECT_EQ(0, getVar(ctx, host, "MetaAutoRefresh", VariableStore::kNoIndex, buf, 8));
  EXPECT_EQ(0, getVar(ctx, host, "ChopProd", VariableStore::kNoIndex, buf, 8));
}

} // namespace
