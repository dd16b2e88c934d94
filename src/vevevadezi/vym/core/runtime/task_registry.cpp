#include "vevevadezi/vym/core/runtime/task_registry.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/runtime/mutex_wait.h"

namespace vym::runtime {

namespace {
// The registry lock. Recursive: a walk posts messages, and a task may build
// or start another task while it holds the lock.
pthread_mutex_t TLOCK = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
Task *slots[TaskRegistry::kSlots];

// Only a task with a running thread reads its pipe; posting to any other
// would fill a pipe nobody empties.
template <typename Visit>
void forEachRunningTask(Visit visit) {
  for (Task *task : slots) {
    if (task != nullptr && task->taskId() > 0)
      visit(task);
  }
}
} // namespace

int TaskRegistry::lock() {
  if (pthread_mutex_lock(&TLOCK) != 0) {
    fprintf(stderr, "TLOCK[%d] failed!\n", currentTaskId());
    return 0;
  }
  return 1;
}

void TaskRegistry::unlock() {
  pthread_mutex_unlock(&TLOCK);
}

bool TaskRegistry::insert(Task *task) {
  if (!lock())
    return false;
  bool placed = false;
  for (Task *&slot : slots) {
    if (slot == nullptr) {
      slot = task;
      placed = true;
      break;
    }
  }
  unlock();
  return placed;
}

void TaskRegistry::remove(Task *task) {
  int locked = lock();
  for (Task *&slot : slots) {
    if (slot == task)
      slot = nullptr;
  }
  if (locked)
    unlock();
}

int TaskRegistry::broadcast(TaskMessage *m) {
  if (!lock())
    return 0;
  int result = 0;
  forEachRunningTask([&](Task *task) { result |= task->postWithin(m, kPostWaitMs); });
  unlock();
  return result;
}

int TaskRegistry::postById(int id, TaskMessage *m) {
  if (!lock())
    return -1;
  int result = -1;
  for (Task *task : slots) {
    if (task != nullptr && id > 0 && task->taskId() == id) {
      result = task->postWithin(m, kPostWaitMs);
      break;
    }
  }
  unlock();
  return result;
}

int TaskRegistry::postByName(const char *name, TaskMessage *m) {
  if (name == nullptr || !lock())
    return 0;
  int count = 0;
  forEachRunningTask([&](Task *task) {
    if (strcmp(task->taskName(), name) == 0) {
      ++count;
      task->postWithin(m, kPostWaitMs);
    }
  });
  unlock();
  return count;
}

void TaskRegistry::signalAll(const char *name, int sig) {
  if (!lock())
    return;
  Task *self = currentTask();
  for (Task *task : slots) {
    // createdThread is valid only once the thread exists; it is written
    // under this lock, unlike the handle the thread stores itself.
    if (task == nullptr || task == self || task->taskId() <= 0 || !task->threadStarted)
      continue;
    if (name != nullptr && strcmp(task->taskName(), name) != 0)
      continue;
    pthread_kill(task->createdThread, sig);
  }
  unlock();
}

std::vector<TaskRow> TaskRegistry::rows() {
  std::vector<TaskRow> out;
  if (!lock())
    return out;
  for (int i = 0; i < kSlots; ++i) {
    const Task *task = slots[i];
    if (task != nullptr)
      out.push_back(TaskRow{i, task->id, task->name != nullptr ? task->name : "", task->stackSize,
                            task->startTick, task->pid, task->tid});
  }
  unlock();
  return out;
}

void TaskRegistry::shiftStartTicks(int64_t delta) {
  if (!lock())
    return;
  for (Task *task : slots) {
    if (task != nullptr)
      task->startTick += delta;
  }
  unlock();
}

int TaskRegistry::count() {
  int locked = lock();
  int count = 0;
  for (Task *task : slots) {
    if (task != nullptr)
      ++count;
  }
  if (locked)
    unlock();
  return count;
}

int TaskRegistry::countWithin(int waitMs) {
  if (!lockWithin(&TLOCK, waitMs))
    return -1;
  int count = 0;
  for (Task *task : slots) {
    if (task != nullptr)
      ++count;
  }
  unlock();
  return count;
}

int TaskRegistry::findId(const char *name) {
  if (name == nullptr || !lock())
    return -1;
  int id = -1;
  for (Task *task : slots) {
    if (task != nullptr && task->taskId() > 0 && strcmp(task->taskName(), name) == 0) {
      id = task->taskId();
      break;
    }
  }
  unlock();
  return id;
}

} // namespace vym::runtime
