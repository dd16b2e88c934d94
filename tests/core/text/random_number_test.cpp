#include <gtest/gtest.h>
#include <map>
#include <stdint.h>

#include "vevevadezi/vym/core/text/random_number.h"

using namespace vym::text;

namespace {

TEST(RandomNumber, DrawsEveryValueOfTheRangeAndNothingOutside) {
  struct Case {
    int64_t low;
    int64_t high;
  };
  for (const Case &c : {Case{-100, 100}, Case{100, 200}, Case{0, 1}, Case{-3, -1}}) {
    std::map<int64_t, int> seen;
    int64_t count = (c.high - c.low + 1) * 100;
    for (int64_t i = 0; i < count; ++i)
      ++seen[randomBetween(c.low, c.high)];
    EXPECT_EQ(seen.begin()->first, c.low);
    EXPECT_EQ(seen.rbegin()->first, c.high);
    // 100 draws per value miss one of them with a chance far below 1e-40.
    EXPECT_EQ(static_cast<int64_t>(seen.size()), c.high - c.low + 1) << c.low << ".." << c.high;
  }
}

TEST(RandomNumber, AnEmptyOrReversedRangeGivesItsLowEnd) {
  EXPECT_EQ(randomBetween(7, 7), 7);
  EXPECT_EQ(randomBetween(7, 3), 7);
  // The whole 64-bit range: two draws are equal with a chance of 2^-64.
  EXPECT_NE(randomBetween(INT64_MIN, INT64_MAX), randomBetween(INT64_MIN, INT64_MAX));
}

} // namespace
