/*
 * Tests base64Encode, base64EncodedSize and base64Decode against coreutils output for a fixed byte
 * pattern, turned into the encoder's own form with CRLF breaks and a first line shortened by what
 * the caller already used. The encode and decode wrappers place a guard byte after the
 * destination, so every case also checks that nothing is written past the given size and that the
 * text is followed by a NUL. The small-buffer cases show that each group of four characters, and
 * each line break, is written only when it still fits together with the terminating NUL.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/text/base64.h"

using namespace vym::text;

namespace {

// Byte i is (i * 37 + 11) cut to 8 bits by the cast, so byte 7 is 270 - 256 = 14; each length
// gives the same bytes on every run.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(i * 37 + 11);
  return d;
}

// `base64 -w 80` (coreutils) of pattern(n).
struct OracleCase {
  unsigned length;
  const char *coreutils;
};
const OracleCase kOracle[] = {
    {0, ""},
    {1, "Cw==\n"},
    {2, "CzA=\n"},
    {3, "CzBV\n"},
    {4, "CzBVeg==\n"},
    {5, "CzBVep8=\n"},
    {59, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG0=\n"},
    {60, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\n"},
    {61, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\ntw==\n"},
    {119, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\n"
          "t9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wn+kye4TOF2Cp8zxFjtgharP9Bk=\n"},
    {120, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\n"
          "t9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wn+kye4TOF2Cp8zxFjtgharP9Bk+\n"},
    {121, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\n"
          "t9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wn+kye4TOF2Cp8zxFjtgharP9Bk+\nYw==\n"},
    {200, "CzBVep/E6Q4zWH2ix+wRNluApcrvFDleg6jN8hc8YYar0PUaP2SJrtP4HUJnjLHW+yBFao+02f4jSG2S\n"
          "t9wBJktwlbrfBClOc5i94gcsUXabwOUKL1R5nsPoDTJXfKHG6xA1Wn+kye4TOF2Cp8zxFjtgharP9Bk+\n"
          "Y4it0vccQWaLsNX6H0RpjrPY/SJHbJG22wAlSm+Uud4DKE1yl7zhBitQdZq/5AkuU3idwucMMVZ7oMXq\n"
          "DzRZfqPI7RI3XIGmy/AVOl+Eqc4=\n"},
};

// Our form of the oracle: CRLF line ends, and a break after the last line only
// when it is full (coreutils always ends with one).
std::string expectedForm(const char *coreutils) {
  std::string lines = coreutils;
  // A text whose last line is full has a length that is a multiple of 81 (80 characters and the
  // newline), and that break is kept; for 61 bytes the text is 81 + 5 = 86 characters, so its
  // final newline is dropped. The empty text stays empty.
  if (!lines.empty() && lines.size() % 81 != 0)
    lines.pop_back();
  std::string out;
  for (char c : lines)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string unwrapped(const char *coreutils) {
  std::string out;
  for (const char *p = coreutils; *p; ++p)
    if (*p != '\n')
      out += *p;
  return out;
}

std::string encode(const std::vector<uint8_t> &d, int dstSize, int firstLineUsed, int *result = nullptr) {
  // The extra byte holds '#' and must still hold it after the call; dstSize may be 0, which gives
  // the encoder no room at all.
  std::vector<char> dst(static_cast<size_t>(dstSize) + 1, '#'); // one guard byte
  int n = base64Encode(d.data(), static_cast<unsigned>(d.size()), dst.data(), dstSize, firstLineUsed);
  EXPECT_EQ(dst[static_cast<size_t>(dstSize)], '#') << "wrote past dstSize";
  if (result)
    *result = n;
  // With dstSize 0 the buffer holds only the guard, so the NUL check is skipped.
  if (dstSize == 0)
    return std::string(dst.data(), static_cast<size_t>(n));
  // strnlen stops at the first NUL within dstSize, so each call must leave a NUL right after its n
  // characters (or fill dstSize exactly) instead of the '#' fill.
  EXPECT_EQ(static_cast<size_t>(n), strnlen(dst.data(), static_cast<size_t>(dstSize)))
      << "NUL after the text";
  return std::string(dst.data(), static_cast<size_t>(n));
}

TEST(Base64, EncodesAsCoreutilsInLinesOf80) {
  for (const OracleCase &c : kOracle) {
    std::vector<uint8_t> d = pattern(c.length);
    std::string want = expectedForm(c.coreutils);
    // base64EncodedSize must equal the expected text's length, so it counts the CRLFs but not the
    // NUL.
    EXPECT_EQ(encode(d, 1024, 0), want) << c.length << " bytes";
    EXPECT_EQ(base64EncodedSize(c.length, 0), want.size()) << c.length << " bytes";
  }
  // 60 bytes fill the line exactly: 80 characters and a break.
  EXPECT_EQ(encode(pattern(60), 1024, 0).size(), 82u);
}

TEST(Base64, FirstLineIsShorterByWhatTheCallerUsed) {
  struct {
    int firstLineUsed;
    size_t firstLine; // whole groups: the first that makes the line longer than 79 - used
  } cases[] = {{0, 80}, {10, 72}, {20, 60}, {21, 60}, {76, 4}, {79, 4}, {90, 4}};
  std::vector<uint8_t> d = pattern(200);
  for (const auto &c : cases) {
    std::string out = encode(d, 1024, c.firstLineUsed);
    size_t firstBreak = out.find("\r\n");
    ASSERT_NE(firstBreak, std::string::npos);
    // With 10 used, 69 characters are left; 17 groups make 68 and the 18th makes 72, which is more
    // than 69, so the break comes after 72. Even past 79 used, as with 90, one group comes before
    // the first break.
    EXPECT_EQ(firstBreak, c.firstLine) << "used " << c.firstLineUsed;
    // The later lines are full lines again, and the content is unchanged.
    size_t secondBreak = out.find("\r\n", firstBreak + 2);
    EXPECT_EQ(secondBreak - firstBreak - 2, 80u) << "used " << c.firstLineUsed;
    std::string content;
    for (char ch : out)
      if (ch != '\r' && ch != '\n')
        content += ch;
    // kOracle[12] is the 200-byte case, so the characters without breaks equal coreutils' wherever
    // the lines fall.
    EXPECT_EQ(content, unwrapped(kOracle[12].coreutils));
    // The size reported in advance follows the shortened first line too.
    EXPECT_EQ(base64EncodedSize(200, c.firstLineUsed), out.size());
  }
}

TEST(Base64, SmallBuffersTruncateToWholeGroupsAndNeverOverflow) {
  // 61 bytes make 21 groups: a full line of 20 groups, its CRLF and one more group, 86 characters
  // in all.
  std::vector<uint8_t> d = pattern(61);
  int n = -1;
  EXPECT_EQ(encode(d, 0, 0, &n), std::string());
  EXPECT_EQ(n, 0);
  {
    char guard = '#';
    // A negative size must write nothing; a single char stands as the whole destination.
    EXPECT_EQ(base64Encode(d.data(), 61, &guard, -5, 0), 0);
    EXPECT_EQ(guard, '#');
  }
  // Each group needs a further byte for the NUL, so sizes 1 to 4 give nothing, 5 to 8 give one
  // group and 9 gives two.
  EXPECT_EQ(encode(d, 1, 0), "");
  EXPECT_EQ(encode(d, 4, 0), "");
  EXPECT_EQ(encode(d, 5, 0), "CzBV");
  EXPECT_EQ(encode(d, 8, 0), "CzBV");
  EXPECT_EQ(encode(d, 9, 0), "CzBVep/E");

  std::string full = expectedForm(kOracle[8].coreutils);
  unsigned exact = base64EncodedSize(61, 0);
  // exact is 80 + 2 + 4 = 86 and the whole text needs 87 with its NUL; with 86 only the first line
  // and its CRLF fit beside the NUL (82 characters), and with 82 the break and NUL would need 83,
  // so the text stops after the 80th character.
  EXPECT_EQ(encode(d, static_cast<int>(exact) + 1, 0), full);
  // One byte short: the last group no longer fits.
  EXPECT_EQ(encode(d, static_cast<int>(exact), 0), full.substr(0, 82));
  // Room for the 20th group but not for its break.
  EXPECT_EQ(encode(d, 82, 0), full.substr(0, 80));
}

std::vector<uint8_t> decode(const char *src, unsigned dstSize, unsigned *count) {
  // 0xEE fills the guard and every slot the decoder leaves alone, so a 0 found inside the buffer
  // was written by the decoder.
  std::vector<uint8_t> dst(dstSize + 1, 0xEE); // one guard byte
  *count = base64Decode(src, dst.data(), dstSize);
  EXPECT_EQ(dst[dstSize], 0xEE) << "wrote past dstSize";
  return dst;
}

TEST(Base64, DecodesTheOracleBack) {
  for (const OracleCase &c : kOracle) {
    std::string text = unwrapped(c.coreutils);
    unsigned count = 0;
    // The newlines are removed first, since a line break ends decoding.
    std::vector<uint8_t> out = decode(text.c_str(), 256, &count);
    std::vector<uint8_t> want = pattern(c.length);
    ASSERT_EQ(count, c.length);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << c.length << " bytes";
    // The decoder puts a NUL after the data; with the 0xEE fill this 0 cannot have been there
    // already.
    EXPECT_EQ(out[count], 0) << "zero byte after the data";
  }
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
  struct {
    const char *text;
    const char *bytes;
  } cases[] = {
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA", "ABCD"},
      {"QUJD\r\nREVG", "ABC"},
      {"QUJD REVG", "ABC"},
      {"QUJDREVG", "ABCDEF"},
      {"Q", ""},
      {"", ""},
      {"=QUJD", ""},
      {"QUJD\xc3\xa4", "ABC"},
  };
  // Decoding keeps every whole byte reached before it stops: six characters without padding give
  // four bytes, a lone character gives none, and a leading '=' ends it at once.
  for (const auto &c : cases) {
    unsigned count = 0;
    std::vector<uint8_t> out = decode(c.text, 64, &count);
    EXPECT_EQ(std::string(out.begin(), out.begin() + count), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingStopsAtTheBuffersEnd) {
  unsigned count = 99;
  // With no room at all the count is 0.
  decode("QUJDREVG", 0, &count);
  EXPECT_EQ(count, 0u);

  // A one-byte buffer holds only the NUL, so no data byte is kept.
  std::vector<uint8_t> out = decode("QUJDREVG", 1, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0], 0);

  // Three bytes take two data bytes and the NUL, though the text holds six.
  out = decode("QUJDREVG", 3, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 2), "AB");
  EXPECT_EQ(out[2], 0);
}

} // namespace
