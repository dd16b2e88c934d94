// Cases of each ending a test program can have, for the test of how ctest and
// CI read a run (ci_judgement_test.py). They do what their names say only with
// VYM_CI_FIXTURE set: in a plain ctest run they pass, but for the disabled
// case, which no run runs.
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

bool acting() {
  return getenv("VYM_CI_FIXTURE") != nullptr;
}

TEST(Ends, Passing) {}

TEST(Ends, Skipping) {
  if (acting())
    GTEST_SKIP() << "the fixture's reason to skip";
}

TEST(Ends, Failing) {
  if (acting())
    ADD_FAILURE() << "the fixture's failure";
}

TEST(Ends, CallingExit) {
  if (acting())
    exit(0);
}

// Its name keeps it from running: its entry of its own reads disabled in ctest,
// and an entry that runs several cases lists it (and reads skipped).
TEST(Ends, DISABLED_NeverRunning) {}

// A case that exists only outside the judgement's run: there, the entries that
// name it run no case, as after its suite was renamed.
class Vanishing : public ::testing::Test {
  void TestBody() override {}
};
[[maybe_unused]] const bool vanishingRegistered =
    !acting() && ::testing::RegisterTest("Vanishing", "Case", nullptr, nullptr, __FILE__, __LINE__,
                                         []() -> ::testing::Test * { return new Vanishing; }) != nullptr;

class SetUpFails : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (acting())
      ADD_FAILURE() << "the fixture's set-up failed";
  }
};

TEST_F(SetUpFails, Case) {}

} // namespace
