// Texts declared UTF-8: what is not UTF-8 is replaced, cuts keep characters
// whole.
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/core/text/utf8.h"

using namespace vym::text;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, WhatIsNotUtf8IsReplacedAndValidTextStaysAsItIs) {
  struct {
    const char *name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Power supply", "Power supply"},
      {"two, three and four bytes",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x93\xA6",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x93\xA6"},
      {"latin-1 letters",
       "Gr\xFC\xDF"
       "e",
       "Gr" + kFffd + kFffd + "e"},
      {"0xff parameter byte",
       std::string("a\xFF"
                   "b"),
       "a" + kFffd + "b"},
      {"stray continuation", "\x80x", kFffd + "x"},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"cut at the end", "ab\xE2\x82", "ab" + kFffd + kFffd},
      {"lead byte before ascii", "\xC3(", kFffd + "("},
      {"lead bytes F5 to F7 with continuations", "\xF5\x80\x80\x80\xF6\x80\x80\x80\xF7\xBF\xBF\xBF",
       kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"three bytes, the third not a continuation", "\xE2\x82(", kFffd + kFffd + "("},
      {"four bytes, the third not a continuation", "\xF0\x9F(\xA6", kFffd + kFffd + "(" + kFffd},
      {"four bytes, the fourth not a continuation", "\xF0\x9F\x93(", kFffd + kFffd + kFffd + "("},
  };
  for (const auto &c : cases)
    EXPECT_EQ(validUtf8(c.in), c.out) << c.name;
}

TEST(Utf8, ACutNeverSplitsACharacter) {
  std::string euros = "\xE2\x82\xAC\xE2\x82\xAC"; // two 3-byte characters
  EXPECT_EQ(cutUtf8(euros, 6), euros);
  EXPECT_EQ(cutUtf8(euros, 5), "\xE2\x82\xAC");
  EXPECT_EQ(cutUtf8(euros, 4), "\xE2\x82\xAC");
  EXPECT_EQ(cutUtf8(euros, 3), "\xE2\x82\xAC");
  EXPECT_EQ(cutUtf8(euros, 2), "");
  EXPECT_EQ(cutUtf8("abcdef", 4), "abcd");
}

} // namespace
