#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/case_name.h"
#include "support/task_test_support.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

using namespace vym::runtime;

namespace {

class TaskFramework : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(TaskRegistry::count(), 0) << "a previous test left tasks behind"; }
  void TearDown() override { EXPECT_TRUE(stopAllTasks()); }
};

std::set<std::string> openDescriptors() {
  std::set<std::string> fds;
  DIR *dir = opendir("/proc/self/fd");
  while (dirent *entry = readdir(dir)) {
    char target[256] = {};
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) > 0)
      fds.insert(std::string(entry->d_name) + " " + target);
  }
  closedir(dir);
  return fds;
}

TEST_F(TaskFramework, BroadcastReachesEveryTaskAndTheSender) {
  auto other = std::make_shared<TaskProbe>();
  startServingTask("Other", other);
  auto sender = std::make_shared<TaskProbe>();
  auto *task = new LambdaTask("Sender", sender, [](LambdaTask &self) {
    TaskMessage m = {0, 0x100, 7, 9};
    self.probe->setResult(TaskRegistry::broadcast(&m));
    for (;;)
      self.pollEvents(-1);
  });
  ASSERT_GT(task->start(Task::kDefaultStack), 0);

  ASSERT_TRUE(sender->waitFor([&] { return !sender->handled.empty(); }));
  ASSERT_TRUE(other->waitFor([&] { return !other->handled.empty(); }));
  EXPECT_EQ(sender->result, 0);
  EXPECT_EQ(sender->handled[0], 0x100u);
  EXPECT_EQ(other->handled[0], 0x100u);
}

template <typename Pred>
bool waitUntil(Pred pred, int ms = 5000) {
  int64_t end = steadyMs() + ms;
  while (!pred()) {
    if (steadyMs() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(TaskFramework, StopBitEndsTheThreadBeforeTheHandlerAndFreesEverything) {
  // Descriptors of the previous test's tasks may still be closing.
  std::set<std::string> before;
  waitUntil([&] {
    std::set<std::string> now = openDescriptors();
    bool stable = now == before;
    before = now;
    return stable;
  });
  auto probe = std::make_shared<TaskProbe>();
  LambdaTask *task = startServingTask("Victim", probe);
  int id = task->taskId();
  ASSERT_EQ(TaskRegistry::count(), 1);

  TaskMessage m = {0, 0x4002, 0, 0};
  EXPECT_EQ(TaskRegistry::postById(id, &m), 0);
  ASSERT_TRUE(probe->waitFinished());
  EXPECT_TRUE(probe->handled.empty()) << "the handler saw a message with the stop bit";
  EXPECT_TRUE(waitForTaskCount(0)) << "the slot was not freed";
  EXPECT_EQ(TaskRegistry::postById(id, &m), -1);
  // The base destructor closes the descriptors just after the task object
  // reported its end.
  EXPECT_TRUE(waitUntil([&] { return openDescriptors() == before; }))
      << "pipe or epoll descriptors were left open";
}

TEST_F(TaskFramework, LookupsOfMissingTasks) {
  TaskMessage m = {0, 0x10, 0, 0};
  EXPECT_EQ(TaskRegistry::postByName("Bootp", &m), 0);
  EXPECT_EQ(TaskRegistry::postById(7, &m), -1);
  EXPECT_EQ(TaskRegistry::postById(0, &m), -1);

  auto a = std::make_shared<TaskProbe>();
  auto b = std::make_shared<TaskProbe>();
  startServingTask("Twin", a);
  startServingTask("Twin", b);
  EXPECT_EQ(TaskRegistry::postByName("Twin", &m), 2);
  EXPECT_EQ(TaskRegistry::postByName("Twi", &m), 0) << "names match exactly, not by prefix";
  ASSERT_TRUE(a->waitFor([&] { return a->handled.size() == 1; }));
  ASSERT_TRUE(b->waitFor([&] { return b->handled.size() == 1; }));
}

TEST_F(TaskFramework, IdsAreUniqueAndKeepGrowingAcrossRestarts) {
  std::vector<std::shared_ptr<TaskProbe>> probes;
  std::mutex idsLock;
  std::vector<int> ids;
  // Several threads start tasks at once, as the services do at start-up.
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    auto probe = std::make_shared<TaskProbe>();
    probes.push_back(probe);
    starters.emplace_back([&, probe] {
      for (int i = 0; i < 8; ++i) {
        auto *task = new LambdaTask("Short", probe, [](LambdaTask &) {});
        int id = task->start(Task::kDefaultStack);
        std::lock_guard<std::mutex> guard(idsLock);
        ids.push_back(id);
      }
    });
  }
  for (auto &starter : starters)
    starter.join();
  ASSERT_TRUE(waitForTaskCount(0));
  std::set<int> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_GT(*unique.begin(), 0);

  auto probe = std::make_shared<TaskProbe>();
  auto *again = new LambdaTask("Short", probe, [](LambdaTask &) {});
  EXPECT_GT(again->start(Task::kDefaultStack), *unique.rbegin());
}

TEST_F(TaskFramework, TaskBeyondTheRegistryRunsUnregistered) {
  std::vector<std::shared_ptr<TaskProbe>> probes;
  for (int i = 0; i < TaskRegistry::kSlots; ++i) {
    probes.push_back(std::make_shared<TaskProbe>());
    startServingTask("Filler", probes.back());
  }
  ASSERT_EQ(TaskRegistry::count(), TaskRegistry::kSlots);

  auto extra = std::make_shared<TaskProbe>();
  std::atomic<bool> release{false};
  auto *task = new LambdaTask("Extra", extra, [&](LambdaTask &self) {
    self.probe->setResult(currentTaskId());
    while (!release.load())
      self.waitTicks(1, -1);
  });
  int id = task->start(Task::kDefaultStack);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(extra->waitFor([&] { return extra->result == id; })) << "the 65th task does not run";
  TaskMessage m = {0, 0x100, 0, 0};
  EXPECT_EQ(TaskRegistry::count(), TaskRegistry::kSlots);
  EXPECT_EQ(TaskRegistry::postByName("Extra", &m), 0);
  EXPECT_EQ(TaskRegistry::postById(id, &m), -1);
  release = true;
  ASSERT_TRUE(extra->waitFinished());
}

TEST_F(TaskFramework, CurrentTaskHelpers) {
  EXPECT_EQ(currentTask(), nullptr);
  EXPECT_EQ(currentTaskId(), -1);
  EXPECT_STREQ(currentTaskName(), "NoTask");

  auto probe = std::make_shared<TaskProbe>();
  std::string seen;
  auto *task = new LambdaTask("AVeryLongTaskNameIndeed", probe, [&](LambdaTask &self) {
    char comm[32] = {};
    int fd = open(("/proc/self/task/" + std::to_string(gettid()) + "/comm").c_str(), O_RDONLY);
    ssize_t n = read(fd, comm, sizeof(comm) - 1);
    close(fd);
    seen = std::string(currentTaskName()) + "|" + std::string(comm, n > 0 ? n : 0);
    self.probe->setResult(currentTaskId() == self.taskId() && currentTask() == &self);
  });
  task->start(Task::kDefaultStack);
  ASSERT_TRUE(probe->waitFinished());
  EXPECT_EQ(probe->result, 1);
  // The kernel keeps the first 15 characters of a thread name.
  EXPECT_EQ(seen, "AVeryLongTaskNameIndeed|AVeryLongTaskNa\n");
}

TEST_F(TaskFramework, UnstartedTaskIsCountedButNeverPostedOrSignalled) {
  auto probe = std::make_shared<TaskProbe>();
  auto *idle = new LambdaTask("Idle", probe, [](LambdaTask &) {});
  EXPECT_EQ(TaskRegistry::count(), 1);
  TaskMessage m = {0, 0x100, 0, 0};
  EXPECT_EQ(TaskRegistry::postByName("Idle", &m), 0);
  TaskRegistry::signalAll(nullptr, SIGUSR2); // must not touch a thread that does not exist
  delete idle;
  EXPECT_EQ(TaskRegistry::count(), 0);
}

// The rows a report lists: every registered task in slot order with its id,
// stack size and start tick, started or not.
TEST_F(TaskFramework, RowsCopyEveryRegisteredTaskInSlotOrder) {
  auto probe = std::make_shared<TaskProbe>();
  int64_t before = tickCount();
  LambdaTask *serving = startServingTask("Serving", probe);
  ASSERT_NE(serving, nullptr);
  auto *idle = new LambdaTask("Idle", std::make_shared<TaskProbe>(), [](LambdaTask &) {});
  std::vector<TaskRow> rows = TaskRegistry::rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Serving");
  EXPECT_EQ(rows[0].id, serving->taskId());
  EXPECT_GT(rows[0].id, 0);
  EXPECT_GE(rows[0].stackSize, Task::kDefaultStack) << "at least what was asked for";
  EXPECT_GE(rows[0].startTick, before);
  EXPECT_LE(rows[0].startTick, tickCount());
  EXPECT_EQ(rows[1].name, "Idle");
  EXPECT_EQ(rows[1].id, 0) << "not started";
  EXPECT_EQ(rows[1].stackSize, 0);
  EXPECT_LT(rows[0].slot, rows[1].slot);
  // A clock step moves the start ticks the rows show.
  TaskRegistry::shiftStartTicks(500);
  EXPECT_EQ(TaskRegistry::rows()[0].startTick, rows[0].startTick + 500);
  delete idle;
  ASSERT_EQ(TaskRegistry::rows().size(), 1u);
}

// Reports walk the registry from other threads while tasks start and end:
// what a walk reads is written under the same lock (ThreadSanitizer checks).
TEST_F(TaskFramework, RowsWhileTasksStartAndEnd) {
  std::atomic<bool> done{false};
  std::atomic<int64_t> seen{0};
  std::thread reader([&] {
    while (!done)
      for (const TaskRow &r : TaskRegistry::rows())
        seen += r.stackSize + r.id;
  });
  for (int i = 0; i < 20; ++i) {
    auto probe = std::make_shared<TaskProbe>();
    auto *brief = new LambdaTask("Brief", probe, [](LambdaTask &) {});
    ASSERT_GT(brief->start(Task::kDefaultStack), 0);
    ASSERT_TRUE(probe->waitFinished());
  }
  done = true;
  reader.join();
  EXPECT_GE(seen.load(), 0);
}

// A task that reads its pipe only once released, with the write end of its
// pipe open to the test.
class HeldTask : public LambdaTask {
public:
  HeldTask(std::shared_ptr<TaskProbe> probe, std::shared_ptr<std::atomic<bool>> released)
      : LambdaTask("Held", std::move(probe), [released](LambdaTask &self) {
          while (!released->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          for (;;)
            self.pollEvents(-1);
        }) {}
  int writeEnd() const { return pipeWrite; }
};

// Runs a post on a thread of its own, for at most `limitMs`: a post that
// waits without limit fails the test instead of hanging it. `unblock` lets a
// stuck post end before the thread is joined.
struct TimedPost {
  int result = 99;
  int64_t elapsedMs = -1;
  bool ended = false;
};
TimedPost runTimed(const std::function<int()> &post, int limitMs, const std::function<void()> &unblock) {
  auto outcome = std::make_shared<TimedPost>();
  auto done = std::make_shared<TaskProbe>();
  std::thread poster([=] {
    int64_t begin = steadyMs();
    int result = post();
    outcome->elapsedMs = steadyMs() - begin;
    outcome->result = result;
    done->setResult(0);
  });
  outcome->ended = done->waitFor([&] { return done->result == 0; }, limitMs);
  if (!outcome->ended)
    unblock();
  poster.join();
  return *outcome;
}

TEST_F(TaskFramework, APostToAFullPipeWaitsItsBoundThenGivesUp) {
  auto other = std::make_shared<TaskProbe>();
  startServingTask("Other", other);
  auto held = std::make_shared<TaskProbe>();
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto *stuck = new HeldTask(held, released);
  int id = stuck->start(Task::kDefaultStack);
  ASSERT_GT(id, 0);

  // Fill the pipe for real: whole messages until the kernel takes no more.
  int writeEnd = stuck->writeEnd();
  int flags = fcntl(writeEnd, F_GETFL);
  ASSERT_EQ(fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK), 0);
  TaskMessage filler = {static_cast<uint32_t>(id), 0x100, 0, 0};
  int queued = 0;
  while (write(writeEnd, &filler, sizeof filler) == static_cast<ssize_t>(sizeof filler))
    ++queued;
  int fillError = errno;
  ASSERT_EQ(fcntl(writeEnd, F_SETFL, flags), 0);
  ASSERT_EQ(fillError, EAGAIN);
  ASSERT_GT(queued, 0);
  int waiting = 0;
  ASSERT_EQ(ioctl(stuck->messageFd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, queued * static_cast<int>(sizeof filler));

  const int bound = TaskRegistry::kPostWaitMs;
  auto unblock = [&] {
    ADD_FAILURE() << "the post waited past its bound";
    *released = true;
  };
  TaskMessage m = {0, 0x200, 0, 0};
  TimedPost direct = runTimed([&] { return TaskRegistry::postById(id, &m); }, 3 * bound, unblock);
  EXPECT_EQ(direct.result, -1);
  EXPECT_GE(direct.elapsedMs, bound - 10) << "gave up without waiting for room";
  EXPECT_LT(direct.elapsedMs, 2 * bound);

  // A broadcast waits once for the full pipe, still reaches everybody else,
  // and reports the lost message.
  TimedPost all = runTimed([&] { return TaskRegistry::broadcast(&m); }, 3 * bound, unblock);
  EXPECT_EQ(all.result, -1);
  EXPECT_GE(all.elapsedMs, bound - 10);
  EXPECT_LT(all.elapsedMs, 2 * bound);
  EXPECT_TRUE(other->waitFor([&] { return !other->handled.empty() && other->handled.back() == 0x200u; }));
  EXPECT_EQ(TaskRegistry::count(), 2) << "the registry stays usable";

  // Once the reader drains its pipe, it finds the queued messages whole and
  // none of the lost ones, and posts go through at once again.
  *released = true;
  ASSERT_TRUE(held->waitFor([&] { return static_cast<int>(held->handled.size()) == queued; }, 10000));
  EXPECT_EQ(TaskRegistry::postById(id, &m), 0);
  ASSERT_TRUE(held->waitFor([&] { return static_cast<int>(held->handled.size()) == queued + 1; }));
  std::lock_guard<std::mutex> guard(held->lock);
  for (int i = 0; i < queued; ++i)
    ASSERT_EQ(held->handled[i], 0x100u) << "message " << i;
  EXPECT_EQ(held->handled[queued], 0x200u);
}

// pollMessage between steps: nothing when nothing was posted, nothing (and
// no wait) after a wait took the only message, and a message posted later
// is served.
TEST_F(TaskFramework, PollMessageServesWhatIsPostedAndNeverWaits) {
  auto probe = std::make_shared<TaskProbe>();
  std::atomic<int> stage{0};
  std::vector<int> polled;
  auto *task = new LambdaTask(
      "Poller", probe,
      [&](LambdaTask &self) {
        polled.push_back(self.waitTicks(500, -1)); // takes the wake message
        polled.push_back(self.pollMessage());
        polled.push_back(self.pollMessage());
        stage = 1;
        int served = 0;
        for (int i = 0; i < 10000 && served == 0; i++) {
          served = self.pollMessage();
          if (served == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        polled.push_back(served);
        polled.push_back(self.pollMessage());
        self.probe->setResult(1);
      },
      [](uint32_t code) { return code; });
  TaskMessage wake = {0, 0x4000, 0, 0};
  ASSERT_EQ(task->post(&wake), 0);
  ASSERT_GT(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(probe->waitFor([&] { return stage.load() == 1; }, 10000));
  TaskMessage later = {0, 0x100, 0, 0};
  ASSERT_EQ(task->post(&later), 0);
  ASSERT_TRUE(probe->waitFinished(15000));
  EXPECT_EQ(polled, (std::vector<int>{2, 0, 0, 1, 0}));
  std::lock_guard<std::mutex> guard(probe->lock);
  EXPECT_EQ(probe->handled, (std::vector<uint32_t>{0x4000u, 0x100u}));
}

// The time-out table of waitTicks, run on a task's own thread.
struct WaitCase {
  const char *what;
  int64_t ticks;
  bool withFd;           // a descriptor that is readable from the start
  uint32_t queuedCode;   // 0: no message queued before the wait
  uint32_t handlerKeeps; // bits the handler leaves in the code
  int expected;
  int minMs, maxMs;
};

void PrintTo(const WaitCase &c, std::ostream *os) {
  *os << c.what;
}

class WaitTicks : public TaskFramework, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTicks, ResultAndDuration) {
  const WaitCase &c = GetParam();
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe(fds), 0);
  if (c.withFd) {
    ASSERT_EQ(write(fds[1], "x", 1), 1);
  }
  auto probe = std::make_shared<TaskProbe>();
  std::atomic<int64_t> elapsed{-1};
  auto *task = new LambdaTask(
      "Waiter", probe,
      [&](LambdaTask &self) {
        // Wait for the test to queue its message first.
        while (c.queuedCode != 0 && !self.pollMessage())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int64_t begin = steadyMs();
        int result = self.waitTicks(c.ticks, c.withFd ? fds[0] : -1);
        elapsed = steadyMs() - begin;
        self.probe->setResult(result);
      },
      [&](uint32_t code) { return code & c.handlerKeeps; });
  if (c.queuedCode != 0) {
    // One message the task reads itself to start the wait, and one that the
    // wait dispatches. Both are queued before the thread starts: posted after
    // it, the second could arrive only once the wait had already ended.
    TaskMessage go = {0, 0x100, 0, 0};
    TaskMessage m = {0, c.queuedCode, 0, 0};
    ASSERT_EQ(task->post(&go), 0);
    ASSERT_EQ(task->post(&m), 0);
  }
  ASSERT_GT(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(probe->waitFinished(10000));
  EXPECT_EQ(probe->result, c.expected);
  EXPECT_GE(elapsed.load(), c.minMs);
  EXPECT_LE(elapsed.load(), c.maxMs);
  close(fds[0]);
  close(fds[1]);
}

// Tolerances are wide: CI machines have two busy cores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTicks,
    ::testing::Values(WaitCase{"zero ticks, nothing waiting: time-out at once", 0, false, 0, 0, 1, 0, 200},
                      WaitCase{"time-out after 30 ticks", 30, false, 0, 0, 1, 280, 1500},
                      WaitCase{"readable descriptor", 50, true, 0, 0, 3, 0, 300},
                      WaitCase{"wake bit kept by the handler", 500, false, 0x4000, 0xFFFFFFFF, 2, 0, 300},
                      WaitCase{"event wake bit", 500, false, 0x10, 0xFFFFFFFF, 2, 0, 300},
                      WaitCase{"handler clears the wake bit", 30, false, 0x4000, 0, 1, 280, 1500},
                      WaitCase{"message without wake bit does not end the wait", 30, false, 0x100, 0xFFFFFFFF,
                               1, 280, 1500},
                      WaitCase{"queued message before a readable descriptor", 50, true, 0x4000, 0xFFFFFFFF, 2,
                               0, 300}),
    [](const ::testing::TestParamInfo<WaitCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

TEST_F(TaskFramework, WaitTimeOutIsNotRestartedByMessages) {
  auto probe = std::make_shared<TaskProbe>();
  std::atomic<int64_t> elapsed{-1};
  auto *task = new LambdaTask("Waiter", probe, [&](LambdaTask &self) {
    int64_t begin = steadyMs();
    self.probe->setResult(self.waitTicks(100, -1));
    elapsed = steadyMs() - begin;
  });
  int id = task->start(Task::kDefaultStack);
  // Messages without wake bits keep arriving during the wait.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TaskMessage m = {0, 0x100, 0, 0};
    TaskRegistry::postById(id, &m);
  }
  ASSERT_TRUE(probe->waitFinished());
  EXPECT_EQ(probe->result, 1);
  EXPECT_GE(elapsed.load(), 950);
  EXPECT_LE(elapsed.load(), 2500);
  EXPECT_GE(probe->handled.size(), 5u) << "messages during the wait were not dispatched";
}

// pollEvents: once a callback says its owner is finished, the owner's later
// events of the same batch are dropped and their watches disowned; the events
// before it and other owners' events still run. epoll lists descriptors in the
// order they became ready, so each case makes its three pipes ready in the
// order it names: F finishes owner A, S is A's other watch, O belongs to B.
struct NamedWatch {
  FdWatch watch; // first: the callback gets a pointer to it
  char letter;
  std::string *calls;
};

TEST_F(TaskFramework, FinishedOwnerLosesItsLaterEventsOfTheBatch) {
  struct Case {
    const char *name;
    const char *readyOrder;
    const char *calls; // callbacks run, in order
    bool siblingDisowned;
  };
  const Case cases[] = {
      {"the owner's other watch is the batch's last event", "FOS", "FO", true},
      {"the owner's other watch follows at once", "FSO", "FO", true},
      {"the owner's other watch came first and ran", "SFO", "SFO", false},
  };
  auto record = [](FdWatch *w, uint32_t) -> int {
    NamedWatch *named = reinterpret_cast<NamedWatch *>(w);
    named->calls->push_back(named->letter);
    return named->letter == 'F' ? -1 : 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Not started: the test thread drives the task's epoll set itself.
    std::unique_ptr<LambdaTask> task(
        new LambdaTask("Events", std::make_shared<TaskProbe>(), [](LambdaTask &) {}));
    int ownerA = 0, ownerB = 0;
    std::string calls;
    NamedWatch watches[3] = {{{&ownerA, record, -1}, 'F', &calls},
                             {{&ownerA, record, -1}, 'S', &calls},
                             {{&ownerB, record, -1}, 'O', &calls}};
    int pipes[3][2];
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pipe(pipes[i]), 0);
      watches[i].watch.fd = pipes[i][0];
      ASSERT_EQ(task->addWatch(&watches[i].watch, EPOLLIN), 0);
    }
    for (const char *letter = c.readyOrder; *letter != '\0'; ++letter) {
      int i = static_cast<int>(strchr("FSO", *letter) - "FSO");
      ASSERT_EQ(write(pipes[i][1], "x", 1), 1);
    }
    EXPECT_EQ(task->pollEvents(1000), 3);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(watches[1].watch.owner == nullptr, c.siblingDisowned);
    EXPECT_EQ(watches[0].watch.owner, &ownerA) << "the finishing watch itself keeps its owner";
    EXPECT_EQ(watches[2].watch.owner, &ownerB) << "another owner's watch is left alone";
    if (c.siblingDisowned) {
      // A disowned watch stays ignored in later batches.
      calls.clear();
      EXPECT_EQ(task->pollEvents(0), 3);
      EXPECT_EQ(calls.find('S'), std::string::npos) << calls;
    }
    for (int i = 0; i < 3; ++i) {
      task->removeWatch(pipes[i][0]);
      close(pipes[i][0]);
      close(pipes[i][1]);
    }
  }
}

} // namespace
