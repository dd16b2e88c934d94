// The login guard: a few mistakes cost nothing, a guessing address waits
// longer after each further failure, other addresses are not held up.
#include <atomic>
#include <gtest/gtest.h>

#include "vevevadezi/vym/web/pages/login_guard.h"

using vym::web::LoginGuard;

namespace {

std::atomic<int64_t> ticks{1000};
int64_t guardClock() {
  return ticks.load();
}

TEST(LoginGuard, WaitDoublesAfterTheFreeFailuresUpToTheCap) {
  ticks = 1000;
  LoginGuard guard(guardClock);
  const std::string guesser = "192.0.2.66";
  struct Step {
    int failuresSoFar;
    int wait;
  } steps[] = {{1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 4}, {6, 8}, {7, 16}, {8, 32}, {9, 60}, {10, 60}};
  for (const Step &s : steps) {
    guard.failed(guesser);
    EXPECT_EQ(s.wait, guard.waitSeconds(guesser)) << "after " << s.failuresSoFar << " failures";
  }
  EXPECT_EQ(0, guard.waitSeconds("192.0.2.67")) << "another address may try at once";
  ticks += 59 * 100;
  EXPECT_EQ(1, guard.waitSeconds(guesser));
  ticks += 100;
  EXPECT_EQ(0, guard.waitSeconds(guesser));
}

// The wait runs from the latest failure: a guesser who waits out each hold-
// off and fails again is held off again, for as long as it keeps guessing.
TEST(LoginGuard, EachWaitRunsFromTheLatestFailure) {
  ticks = 1000;
  LoginGuard guard(guardClock);
  const std::string guesser = "192.0.2.66";
  for (int i = 0; i < LoginGuard::kFreeFailures; ++i) {
    ticks += 100;
    guard.failed(guesser);
  }
  ticks += 5 * 60 * 100; // a pause well inside the quarter hour
  struct Step {
    int wait;
  } steps[] = {{2}, {4}, {8}, {16}, {32}, {60}, {60}, {60}, {60}, {60}, {60}, {60}};
  for (const Step &s : steps) {
    guard.failed(guesser);
    EXPECT_EQ(s.wait, guard.waitSeconds(guesser)) << "at tick " << ticks;
    ticks += s.wait * 100 - 1;
    EXPECT_EQ(1, guard.waitSeconds(guesser)) << "one tick before the end, at " << ticks;
    ticks += 1;
    EXPECT_EQ(0, guard.waitSeconds(guesser)) << "at tick " << ticks;
  }
}

TEST(LoginGuard, ACorrectLoginOrAQuietQuarterHourClearsTheAddress) {
  ticks = 1000;
  LoginGuard guard(guardClock);
  for (int i = 0; i < 5; ++i)
    guard.failed("a");
  EXPECT_GT(guard.waitSeconds("a"), 0);
  guard.succeeded("a");
  EXPECT_EQ(0, guard.waitSeconds("a"));
  guard.failed("a");
  EXPECT_EQ(0, guard.waitSeconds("a")) << "counting starts again";

  for (int i = 0; i < 5; ++i)
    guard.failed("b");
  ticks += LoginGuard::kForgetTicks + 1;
  guard.failed("b");
  EXPECT_EQ(0, guard.waitSeconds("b")) << "old failures are forgotten";
}

TEST(LoginGuard, ManyAddressesKeepTheMostRecentFailures) {
  ticks = 1000;
  LoginGuard guard(guardClock);
  for (int i = 0; i < 5; ++i)
    guard.failed("guesser");
  for (int a = 0; a < LoginGuard::kRecords - 1; ++a) {
    ++ticks;
    guard.failed("other" + std::to_string(a));
  }
  EXPECT_GT(guard.waitSeconds("guesser"), 0) << "the table had room for it";
}

} // namespace
