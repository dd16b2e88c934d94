/*
 * Tests the parser of process status text and the reader that builds a table of running processes,
 * checked against this test process itself.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/files/process_table.h"

using namespace vym::files;

namespace {

TEST(ProcessTable, StatusLines) {
  ProcessEntry e;
  parseProcessStatus(&e, "Name:\tvym\nUmask:\t0022\nState:\tS (sleeping)\nPPid:\t1\nThreads:\t12\n"
                         "SleepAVG:\t98%\n");
  EXPECT_TRUE(e.hasName);
  EXPECT_EQ(e.name, "vym");
  EXPECT_EQ(e.ppid, 1);
  EXPECT_EQ(e.threads, 12);
  EXPECT_EQ(e.sleepAvg, 98);
  ProcessEntry none;
  // A status without those lines leaves hasName false and every numeric field at -1.
  parseProcessStatus(&none, "State:\tR\n");
  EXPECT_FALSE(none.hasName);
  EXPECT_EQ(none.ppid, -1);
  EXPECT_EQ(none.sleepAvg, -1);
  EXPECT_EQ(none.threads, -1);
}

TEST(ProcessTable, FindsThisProcess) {
  std::vector<ProcessEntry> table;
  int n = readProcessTable(&table);
  // The returned count equals the number of entries put into table.
  EXPECT_EQ(n, static_cast<int>(table.size()));
  auto me = std::find_if(table.begin(), table.end(), [](const ProcessEntry &e) { return e.pid == getpid(); });
  ASSERT_NE(me, table.end());
  EXPECT_EQ(me->ppid, getppid());
  EXPECT_GE(me->threads, 1);
  EXPECT_TRUE(me->hasCmdline);
  EXPECT_NE(me->cmdline.find("core_tests"), std::string::npos) << me->cmdline;
  EXPECT_TRUE(me->hasName);
}

} // namespace
