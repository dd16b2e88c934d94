// The word-at-a-time scan for the bytes a template scan stops at.
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/web/template/byte_scan.h"

using vym::web::firstOfBytes;

namespace {

const unsigned char kMarks[] = {'{', '}', '|'};

size_t firstMark(const char *p, size_t n) {
  return firstOfBytes(p, n, '{', '}', '|');
}

// Every offset within and across words, amid bytes that differ from a mark
// only in the top bit or by one, and the bytes all set or zero.
TEST(ByteScan, FindsTheFirstMarkAtEveryOffset) {
  for (char filler : {'\xfb', '\x7a', '\x7e', '\xfd', '\xff', '\0', 'a'}) {
    for (size_t at = 0; at < 40; ++at) {
      for (unsigned char mark : kMarks) {
        std::string text(40, filler);
        text[at] = static_cast<char>(mark);
        if (at + 3 < text.size()) {
          text[at + 3] = '{'; // a later mark never wins
        }
        EXPECT_EQ(at, firstMark(text.data(), text.size()))
            << "filler " << int(static_cast<unsigned char>(filler)) << " mark " << mark << " at " << at;
      }
    }
  }
}

TEST(ByteScan, AnswersTheLengthWhenNoMarkIsThere) {
  std::string text = "plain text with <tags> and \xe2\x80\x93 dashes, longer than a word";
  for (size_t n = 0; n <= text.size(); ++n) {
    EXPECT_EQ(n, firstMark(text.data(), n)) << n;
  }
  // A mark just past the length is not looked at.
  std::string marked = text + "|";
  EXPECT_EQ(text.size(), firstMark(marked.data(), text.size()));
}

} // namespace
