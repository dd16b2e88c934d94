// The framework's own tasks: "ShutDown" and "LazyHubWatcher".
#include <gtest/gtest.h>
#include <signal.h>

#include "support/recording_display.h"
#include "support/task_test_support.h"
#include "vevevadezi/vym/core/net/lazy_hub_watcher_task.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"

using namespace vym::net;
using namespace vym::runtime;

namespace {

std::atomic<int> sigtermCount{0};
void countSigterm(int) {
  ++sigtermCount;
}

class FrameworkTasks : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TaskRegistry::count(), 0);
    struct sigaction sa = {};
    sa.sa_handler = countSigterm;
    sigaction(SIGTERM, &sa, &previous);
    sigtermCount = 0;
    shutdowns = 0;
    ShutDownTask::resetForTesting();
  }
  void TearDown() override {
    EXPECT_TRUE(stopAllTasks());
    sigaction(SIGTERM, &previous, nullptr);
  }
  struct sigaction previous = {};
};

TEST_F(FrameworkTasks, FirstShutDownStopsEveryTaskAndLaterOnesOnlyCount) {
  RecordingDisplay front;
  auto worker = std::make_shared<TaskProbe>();
  startServingTask("Worker", worker);
  // A task that never reads its pipe only ends through the signal.
  auto stuck = std::make_shared<TaskProbe>();
  auto *stuckTask = new LambdaTask("Stuck", stuck, [](LambdaTask &self) {
    while (sigtermCount.load() == 0)
      pause();
    self.probe->setResult(1);
  });
  stuckTask->start(Task::kDefaultStack);

  int64_t begin = steadyMs();
  (new ShutDownTask(0))->start(Task::kDefaultStack);
  ASSERT_TRUE(worker->waitFinished()) << "MsgStop did not end the worker";
  EXPECT_LT(steadyMs() - begin, 900) << "the stop must not wait for the signal round";
  ASSERT_TRUE(stuck->waitFinished(5000)) << "SIGTERM did not reach the stuck task";
  EXPECT_GE(steadyMs() - begin, 900) << "SIGTERM comes a second after the stop message";
  ASSERT_TRUE(waitForTaskCount(0));
  EXPECT_EQ(shutdowns.load(), 1);
  EXPECT_GE(sigtermCount.load(), 1);

  // The second one changes nothing but the count.
  int signalsBefore = sigtermCount.load();
  auto bystander = std::make_shared<TaskProbe>();
  startServingTask("Bystander", bystander);
  (new ShutDownTask(0))->start(Task::kDefaultStack);
  ASSERT_TRUE(waitForTaskCount(1));
  int64_t waited = steadyMs() + 1500;
  while (shutdowns.load() < 2 && steadyMs() < waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shutdowns.load(), 2);
  EXPECT_FALSE(bystander->finished);
  // Only the first one shows "RS", locked and blinking.
  EXPECT_EQ(front.log(), std::vector<std::string>{"show(RS,0x30)"});
  EXPECT_EQ(sigtermCount.load(), signalsBefore);
}

TEST_F(FrameworkTasks, ShutDownDelayEndsEarlyOnAConfigurationChange) {
  auto worker = std::make_shared<TaskProbe>();
  startServingTask("Worker", worker);
  int64_t begin = steadyMs();
  auto *shutDown = new ShutDownTask(30);
  int id = shutDown->start(Task::kDefaultStack);
  TaskMessage change = {0, MsgConfigChanged, 0, 0};
  ASSERT_EQ(TaskRegistry::postById(id, &change), 0);
  ASSERT_TRUE(worker->waitFinished(5000));
  EXPECT_LT(steadyMs() - begin, 5000);
}

int resolvRewrites = 0;
int mdnsStarts = 0;
std::shared_ptr<TaskProbe> watcherProbe;
void countRewrite() {
  ++resolvRewrites;
  watcherProbe->setResult(resolvRewrites * 10 + mdnsStarts);
}
void countMdnsStart() {
  ++mdnsStarts;
  watcherProbe->setResult(resolvRewrites * 10 + mdnsStarts);
}

TEST_F(FrameworkTasks, LazyHubWatcherActsOnConfigurationChanges) {
  watcherProbe = std::make_shared<TaskProbe>();
  resolvRewrites = mdnsStarts = 0;
  mdnsTaskId = -1;
  auto *watcher = new LazyHubWatcherTask(countRewrite, countMdnsStart);
  int id = watcher->start(Task::kDefaultStack);

  TaskMessage other = {0, MsgAddressChanged, 0, 0};
  TaskRegistry::postById(id, &other);
  TaskMessage change = {0, MsgConfigChanged, 0, 0};
  TaskRegistry::postById(id, &change);
  ASSERT_TRUE(watcherProbe->waitFor([] { return watcherProbe->result == 11; }))
      << "rewrite and mDNS start expected once each, got " << watcherProbe->result;

  // With a responder running, only the resolver file is rewritten.
  mdnsTaskId = 42;
  TaskRegistry::postById(id, &change);
  ASSERT_TRUE(watcherProbe->waitFor([] { return watcherProbe->result == 21; }));
  mdnsTaskId = -1;
}

} // namespace
