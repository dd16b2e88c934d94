// The supervisor's end: when the last task is gone, and at the latest 500
// ticks after the last SIGTERM even while a task never ends. Each case runs in
// its own process, since it stops every task of the process.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

#include "child_process.h"
#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"
#include "vevevadezi/vym/daemon/supervisor.h"

using namespace vym::daemon;
using namespace vym::runtime;

namespace {

// The loop ends at the latest 500 ticks (5 s) after the last SIGTERM or SIGINT.
constexpr long long kStopLimitTicks = 500;

// Serves its messages; the stop message ends it.
class ServingTask : public Task {
public:
  ServingTask() : Task("Serving") {}
  void run() override {
    for (;;)
      waitTicks(-1, -1);
  }
};

// Blocks in a read that the restarting handlers never interrupt, and never
// reads its messages.
class StuckTask : public Task {
public:
  StuckTask() : Task("Stuck") {}
  void run() override {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    char c;
    while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
};

struct StopTimes {
  long long loopTicks = -1;     // from the SIGTERM to the end of the loop
  long long lastStopTicks = -1; // from the SIGTERM to the last stop signal seen
};

StopTimes parse(const std::string &out) {
  StopTimes t;
  sscanf(out.c_str(), "loop %lld last %lld", &t.loopTicks, &t.lastStopTicks);
  return t;
}

ChildResult runStop(bool withStuckTask) {
  return runInChild(
      [withStuckTask] {
        installAltSignalStack();
        installCrashHandlers();
        installShutdownHandlers();
        (new ServingTask)->start(Task::kDefaultStack);
        if (withStuckTask)
          (new StuckTask)->start(Task::kDefaultStack);
        int64_t asked = tickCount();
        kill(getpid(), SIGTERM);
        Supervisor supervisor(tickCount());
        supervisor.run();
        printf("loop %lld last %lld\n", static_cast<long long>(tickCount() - asked),
               static_cast<long long>(shutdownTick.load() - asked));
      },
      30000);
}

TEST(SupervisorStop, EndsWhenTheLastTaskIsGone) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  ChildResult r = runStop(false);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited);
  StopTimes t = parse(r.out);
  ASSERT_GE(t.loopTicks, 0) << r.out;
  // "ShutDown" waits 1 s, stops the tasks and ends about 1 s later: well
  // before the 500 ticks after the signal.
  EXPECT_LT(t.loopTicks, kStopLimitTicks) << r.err;
  EXPECT_NE(r.err.find("sigXXX(15) <"), std::string::npos) << r.err;
}

TEST(SupervisorStop, EndsFiveSecondsAfterTheLastSigtermWhenATaskIsStuck) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer holds a signal back until the thread leaves its blocking read";
#endif
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  ChildResult r = runStop(true);
  ASSERT_FALSE(r.timedOut) << "the loop did not end with a stuck task";
  ASSERT_TRUE(r.exited);
  StopTimes t = parse(r.out);
  ASSERT_GE(t.loopTicks, 0) << r.out;
  // "ShutDown" sends its own SIGTERM to the stuck task about 2 s after the
  // first one; the loop counts from that last one.
  EXPECT_GT(t.lastStopTicks, 100) << r.err;
  EXPECT_GE(t.loopTicks - t.lastStopTicks, kStopLimitTicks);
  EXPECT_LT(t.loopTicks - t.lastStopTicks, kStopLimitTicks + 100) << "the loop ran on past its end";
  EXPECT_NE(r.err.find("<Stuck>"), std::string::npos) << "the stuck task got the stop signal:\n" << r.err;
}

} // namespace
