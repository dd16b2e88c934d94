// Repeated log lines: each kind once per interval with a count of those held
// back, a bounded number of kinds kept, and a cap on all lines together.
#include "vevevadezi/vym/core/runtime/repeat_limiter.h"

#include <gtest/gtest.h>
#include <string>

using vym::runtime::lineShape;
using vym::runtime::RepeatLimiter;

namespace {

struct Step {
  const char *key;
  int64_t now;
  bool logged;
  unsigned held; // when logged
};

void run(RepeatLimiter &limiter, std::initializer_list<Step> steps) {
  for (const Step &s : steps) {
    SCOPED_TRACE(std::string(s.key) + " at " + std::to_string(s.now));
    unsigned held = 99;
    EXPECT_EQ(limiter.take(s.key, s.now, &held), s.logged);
    if (s.logged) {
      EXPECT_EQ(held, s.held);
    }
  }
}

TEST(RepeatLimiterTest, EachKindOnceAnIntervalWithTheCountHeldBack) {
  RepeatLimiter limiter(100, 4);
  run(limiter, {{"a", 5, true, 0},
                {"a", 6, false, 0},
                {"b", 7, true, 0}, // another kind is not held back by the first
                {"a", 104, false, 0},
                {"a", 105, true, 2},
                {"b", 50, false, 0},
                {"a", 300, true, 0},
                {"b", 300, true, 1}});
}

TEST(RepeatLimiterTest, KindsBeyondTheTableReplaceTheOneSeenLongestAgo) {
  RepeatLimiter limiter(100, 2);
  run(limiter, {{"a", 0, true, 0},
                {"b", 1, true, 0},
                {"a", 2, false, 0},
                {"c", 3, true, 0},   // takes the place of b
                {"a", 4, false, 0},  // a is still known
                {"b", 5, true, 0}}); // b was forgotten
  limiter.clear();
  run(limiter, {{"a", 6, true, 0}});
}

TEST(RepeatLimiterTest, BurstCapsAllKindsTogether) {
  RepeatLimiter limiter(100, 8, 3);
  run(limiter, {{"a", 0, true, 0},
                {"b", 1, true, 0},
                {"c", 2, true, 0},
                {"d", 3, false, 0},
                {"e", 99, false, 0},
                {"d", 100, true, 1}, // a new interval
                {"f", 101, true, 0},
                {"g", 102, true, 0},
                {"h", 103, false, 0}});
}

TEST(RepeatLimiterTest, LineShapesIgnoreNumbers) {
  EXPECT_EQ(lineShape("Connection from UDP: [192.0.2.1]:40123->[192.0.2.10]:161\n"),
            "Connection from UDP: [#.#.#.#]:#->[#.#.#.#]:#\n");
  EXPECT_EQ(lineShape("no digits"), "no digits");
  EXPECT_EQ(lineShape(""), "");
  EXPECT_EQ(lineShape("7"), "#");
}

} // namespace
