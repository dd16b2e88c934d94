// Cases of each ending a test program can have, for the test of how ctest and
// CI read a run (ci_judgement_test.py). They do what their names say only with
// VYM_CI_FIXTURE set: in a plain ctest run they pass.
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

class SetUpFails : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (acting())
      ADD_FAILURE() << "the fixture's set-up failed";
  }
};

TEST_F(SetUpFails, Case) {}

} // namespace
