// Small tasks for the framework tests: the body and the message handler are
// lambdas, and what they observe lives in a shared record that outlives the
// task (the thread deletes its task when it ends).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"

struct TaskProbe {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> handled;
  bool finished = false; // the task object was destroyed
  int result = -1;

  void recordHandled(uint32_t code) {
    std::lock_guard<std::mutex> guard(lock);
    handled.push_back(code);
    changed.notify_all();
  }
  void setResult(int value) {
    std::lock_guard<std::mutex> guard(lock);
    result = value;
    changed.notify_all();
  }
  template <typename Pred>
  bool waitFor(Pred pred, int ms = 5000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), pred);
  }
  bool waitFinished(int ms = 5000) {
    return waitFor([this] { return finished; }, ms);
  }
};

class LambdaTask : public vym::runtime::Task {
public:
  using Body = std::function<void(LambdaTask &)>;
  using Handler = std::function<uint32_t(uint32_t)>;

  LambdaTask(const char *name, std::shared_ptr<TaskProbe> probe, Body body, Handler handler = nullptr)
      : vym::runtime::Task(name), probe(std::move(probe)), body(std::move(body)),
        handler(std::move(handler)) {}
  ~LambdaTask() override {
    std::lock_guard<std::mutex> guard(probe->lock);
    probe->finished = true;
    probe->changed.notify_all();
  }
  void run() override { body(*this); }
  uint32_t handleMessage(vym::runtime::TaskMessage *m) override {
    probe->recordHandled(m->code);
    return handler ? handler(m->code) : m->code;
  }
  std::shared_ptr<TaskProbe> probe;

private:
  Body body;
  Handler handler;
};

// A task that serves its pipe until it is stopped.
inline LambdaTask *startServingTask(const char *name, std::shared_ptr<TaskProbe> probe,
                                    LambdaTask::Handler handler = nullptr) {
  auto *task = new LambdaTask(
      name, std::move(probe),
      [](LambdaTask &self) {
        for (;;)
          self.pollEvents(-1);
      },
      std::move(handler));
  task->start(vym::runtime::Task::kDefaultStack);
  return task;
}

inline int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the registry holds `count` tasks; false on time-out.
inline bool waitForTaskCount(int count, int ms = 5000) {
  int64_t end = steadyMs() + ms;
  while (vym::runtime::TaskRegistry::count() != count) {
    if (steadyMs() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Stops every task of the registry and waits until it is empty.
inline bool stopAllTasks() {
  vym::runtime::TaskMessage stop = {0, vym::runtime::MsgStop, 0, 0};
  vym::runtime::TaskRegistry::broadcast(&stop);
  return waitForTaskCount(0);
}
