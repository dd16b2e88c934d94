#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/text/crc32.h"

using namespace vym::text;

namespace {

std::vector<uint8_t> pattern(size_t n, unsigned mul, unsigned add) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(i * mul + add);
  return d;
}

std::vector<uint8_t> bytesOf(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

struct CrcCase {
  std::vector<uint8_t> data;
  uint32_t expected;
};

// The raw register (start 0, no final inversion), as zlib gives it:
// zlib.crc32(d, 0xffffffff) ^ 0xffffffff, computed with python3.
TEST(Crc32, MatchesZlibsRawRegister) {
  const CrcCase cases[] = {
      {{}, 0x0},
      {bytesOf("a"), 0x3ab551ce},
      {bytesOf("123456789"), 0x2dfd2d88},
      {bytesOf("The quick brown fox jumps over the lazy dog"), 0xb9c60808},
      {pattern(256, 1, 0), 0x2493092b},
      {pattern(1000, 37, 11), 0xc59b4d9d},
  };
  for (const CrcCase &c : cases) {
    uint32_t crc = 0;
    for (uint8_t b : c.data)
      crc = crc32Update(crc, b);
    EXPECT_EQ(crc, c.expected) << c.data.size() << " bytes";
  }
}

// The same steps started at all ones and inverted give the standard CRC-32.
TEST(Crc32, ConditionedGivesTheStandardCheckValue) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : std::string("123456789"))
    crc = crc32Update(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc ^ 0xFFFFFFFF, 0xCBF43926u);
}

} // namespace
