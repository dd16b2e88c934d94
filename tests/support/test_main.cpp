// The main of every test program. Its exit status is the program's result, and
// ctest reads "Skipped" from it alone (never from the output, where one
// skipped case would hide another's failure):
//   0                   every case that ran passed;
//   VYM_TEST_SKIP_CODE  none failed, and at least one skipped or was disabled
//                       (named DISABLED_..., it matched the filter but never
//                       ran: each is listed, "[ DISABLED ] Suite.Case at
//                       FILE:LINE", for tools/ctest-skips);
//   1                   a case failed, a suite's set-up failed (its cases then
//                       read skipped in GoogleTest's report), the program
//                       ended before its last case (a case called exit()), or
//                       it ran no case at all (a filter that matches nothing,
//                       e.g. after its suite was renamed, shows nothing).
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

// Whether RUN_ALL_TESTS started the cases: not when it only listed them
// (--gtest_list_tests, which ctest's discovery runs) or printed its help.
bool started = false;

class StartSeen : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest &) override { started = true; }
};

// Lists the cases that matched the filter but did not run because they are
// disabled, and returns how many. A case that matched and did not run is a
// disabled one: GoogleTest leaves out of should_run() only those and the
// cases outside the filter or this shard, which are not reportable.
int listDisabled(const ::testing::UnitTest &unit) {
  int disabled = 0;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite *suite = unit.GetTestSuite(i);
    for (int j = 0; j < suite->total_test_count(); ++j) {
      const ::testing::TestInfo *test = suite->GetTestInfo(j);
      if (!test->is_reportable() || test->should_run())
        continue;
      printf("[ DISABLED ] %s.%s at %s:%d\n", test->test_suite_name(), test->name(), test->file(),
             test->line());
      ++disabled;
    }
  }
  fflush(stdout);
  return disabled;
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
  ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
  unit.listeners().Append(new StartSeen);
  int result = RUN_ALL_TESTS();
  allRan = true;
  if (result != 0)
    return 1;
  if (!started)
    return 0;
  int disabled = listDisabled(unit);
  if (unit.test_to_run_count() == 0 && disabled == 0) {
    fprintf(stderr, "[  FAILED  ] the test program ran no case: the filter \"%s\" matches none\n",
            GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return unit.skipped_test_count() > 0 || disabled > 0 ? VYM_TEST_SKIP_CODE : 0;
}
