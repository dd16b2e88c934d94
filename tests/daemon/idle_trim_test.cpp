// The trim after a burst of tasks: once the task count has come down from its
// peak and held still for the quiet rounds, the free pages go back, once per
// burst; never while the count stays at its peak or keeps moving.
#include <gtest/gtest.h>
#include <stddef.h>
#include <vector>

#include "vevevadezi/vym/daemon/idle_trim.h"

using namespace vym::daemon;

namespace {

int trims = 0;
int countTrim(size_t) {
  ++trims;
  return 1;
}

// n rounds of the same task count.
std::vector<int> rounds(int tasks, int n) {
  return std::vector<int>(static_cast<size_t>(n), tasks);
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TrimCase {
  const char *name;
  std::vector<int> tasks;   // the task count of each round
  std::vector<size_t> when; // the rounds that trim
};

class IdleTrimRounds : public ::testing::TestWithParam<TrimCase> {};

TEST_P(IdleTrimRounds, TrimsOncePerBurstAfterTheQuietRounds) {
  trims = 0;
  IdleTrim trim(countTrim);
  std::vector<size_t> when;
  for (size_t i = 0; i < GetParam().tasks.size(); ++i)
    if (trim.round(GetParam().tasks[i]))
      when.push_back(i);
  EXPECT_EQ(when, GetParam().when);
  EXPECT_EQ(trims, static_cast<int>(when.size()));
}

constexpr int kQuiet = IdleTrim::kQuietRounds;
const size_t kAfterBurst = 3 + 5 + kQuiet; // the burst's end, then the quiet rounds

INSTANTIATE_TEST_SUITE_P(
    Daemon, IdleTrimRounds,
    ::testing::Values(
        TrimCase{"ABurstThatEnds", rounds(12, 3) + rounds(47, 5) + rounds(12, 3 * kQuiet), {kAfterBurst}},
        TrimCase{"NotBeforeTheQuietRounds", rounds(12, 3) + rounds(47, 5) + rounds(12, kQuiet), {}},
        TrimCase{"SteadyAtThePeak", rounds(12, 5 * kQuiet), {}},
        TrimCase{"AMovingCount",
                 rounds(20, 1) + rounds(21, 1) + rounds(20, 1) + rounds(21, 1) + rounds(20, 1) +
                     rounds(21, 1) + rounds(20, 1) + rounds(21, 1) + rounds(20, 1) + rounds(21, 1) +
                     rounds(20, 1) + rounds(21, 1),
                 {}},
        TrimCase{"EachBurst",
                 rounds(12, 3) + rounds(47, 5) + rounds(12, 2 * kQuiet) + rounds(30, 5) +
                     rounds(12, 2 * kQuiet),
                 {kAfterBurst, kAfterBurst + kQuiet + 5 + kQuiet}},
        TrimCase{"AFallThatStopsHalfWay",
                 rounds(47, 3) + rounds(30, kQuiet + 1) + rounds(12, kQuiet + 1),
                 {3 + kQuiet, 3 + kQuiet + 1 + kQuiet}}),
    [](const ::testing::TestParamInfo<TrimCase> &info) { return info.param.name; });

} // namespace
