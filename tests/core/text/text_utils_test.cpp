#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/text/text_utils.h"

using namespace vym::text;

namespace {

TEST(CasePrefixCompare, PrefixIgnoringCase) {
  struct {
    const char *word;
    const char *text;
    int sign; // of the result
  } cases[] = {
      {"tan", "TAN=abc", 0},
      {"Subject", "subject: x", 0},
      {"", "anything", 0},
      {"abc", "abc", 0},
      {"abc", "ab", 1},
      {"abd", "ABC", 1},
      {"abb", "ABC", -1},
      {"{", "[", 1}, // both above 'Z': both fold
      {"\xe4\xf6", "\xe4\xf6x", 0},
      {"\xe4", "a", 1}, // bytes above 0x7F compare as unsigned
  };
  for (const auto &c : cases) {
    int r = casePrefixCompare(c.word, c.text);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.word << " / " << c.text;
  }
  EXPECT_EQ(casePrefixCompare("abd", "ABC"), 'D' - 'C');
}

TEST(LeadingInt, ReadsAsAtoiButHoldsAnyNumberToTheRangeOfInt) {
  struct {
    const char *text;
    int value;
  } cases[] = {
      {"42", 42},
      {"  -7x", -7},
      {"+3", 3},
      {"", 0},
      {"abc", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(leadingInt(c.text), c.value) << c.text;
}

TEST(SkipToValue, SkipsKeyAndBlanksAndRemovesOnlyARealLineEnd) {
  struct {
    const char *line;
    const char *value;
  } cases[] = {
      {"key value\n", "value"},
      {"key \t value with blanks\n", "value with blanks"},
      {"key value", "value"}, // last line without newline keeps its last character
      {"key value\r\n", "value"},
      {"key\n", ""},
      {"key", ""},
      {"", ""},
      {"\n", ""},
      {"key  \n", ""},
  };
  for (const auto &c : cases) {
    char buf[64];
    strcpy(buf, c.line);
    EXPECT_STREQ(skipToValue(buf), c.value) << "line \"" << c.line << "\"";
  }
}

TEST(ReadUnalignedWord, ReadsAtAnyOffset) {
  alignas(4) uint8_t buf[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int offset = 0; offset < 4; ++offset) {
    uint32_t expected;
    memcpy(&expected, buf + offset, 4);
    EXPECT_EQ(readUnalignedWord(buf + offset), expected) << offset;
  }
}

TEST(FormatUptime, DaysHoursMinutes) {
  struct {
    int64_t ticks;
    const char *text;
  } cases[] = {
      {0, "  0/00/00"},
      {5999, "  0/00/00"}, // 59.99 s
      {6000, "  0/00/01"},
      {(86400 + 3600) * 100LL, "  1/01/00"}, // one day and one hour
      {(86400 - 60) * 100LL, "  0/23/59"},
      {(999 * 86400 + 23 * 3600 + 59 * 60) * 100LL, "999/23/59"},
      {1234LL * 86400 * 100, "1234/00/00"},
      {-500, "  0/00/00"},
  };
  for (const auto &c : cases) {
    char buf[32];
    EXPECT_EQ(formatUptime(c.ticks, buf, sizeof(buf)), static_cast<int>(strlen(c.text))) << c.ticks;
    EXPECT_STREQ(buf, c.text) << c.ticks;
  }
  char small[5];
  EXPECT_EQ(formatUptime(6000, small, sizeof(small)), 9);
  EXPECT_STREQ(small, "  0/");
}

TEST(Appendf, AppendsShortAndLongTextsWhole) {
  std::string out = "x";
  appendf(out, "%d-%s", 7, "seven");
  EXPECT_EQ(out, "x7-seven");
  std::string longText(1000, 'a');
  appendf(out, "[%s]", longText.c_str());
  EXPECT_EQ(out, "x7-seven[" + longText + "]");
}

TEST(WithoutControlCharacters, KeepsPrintableAndHighBytesOnly) {
  EXPECT_EQ(withoutControlCharacters("a\r\nb\tc\177d\033\303\244"), "abcd\303\244");
  EXPECT_EQ(withoutControlCharacters(""), "");
}

} // namespace
