// The main of every test program. Its exit status is the program's result, and
// ctest reads "Skipped" from it alone (never from the output, where one
// skipped case would hide another's failure):
//   0                   every case that ran passed;
//   VYM_TEST_SKIP_CODE  none failed and at least one skipped;
//   1                   a case failed, a suite's set-up failed (its cases then
//                       read skipped in GoogleTest's report), or the program
//                       ended before its last case (a case called exit()).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

pid_t mainProcess = 0;
bool allRan = false;

// Runs at exit() and quick_exit() of the test process itself (not of a forked
// child): before the last case was done, the cases after the current one never
// ran, so the program fails whatever status it was ending with.
void failAnEarlyEnd() {
  if (allRan || getpid() != mainProcess)
    return;
  const ::testing::TestInfo *current = ::testing::UnitTest::GetInstance()->current_test_info();
  fprintf(stderr, "[  FAILED  ] the test program ended before its last case%s%s%s%s\n",
          current != nullptr ? ", in " : "", current != nullptr ? current->test_suite_name() : "",
          current != nullptr ? "." : "", current != nullptr ? current->name() : "");
  fflush(stderr);
  _exit(1);
}

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child runs its statement through this main again; how it
  // ends is what the death test checks.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
    mainProcess = getpid();
    atexit(failAnEarlyEnd);
    at_quick_exit(failAnEarlyEnd);
  }
  int result = RUN_ALL_TESTS();
  allRan = true;
  if (result != 0)
    return 1;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? VYM_TEST_SKIP_CODE : 0;
}
