// The registry of live tasks: 64 slots under the recursive lock TLOCK.
//
// A task holds its slot from construction to destruction, started or not. Walks
// go in slot order and hold TLOCK throughout; they skip tasks that have no
// running thread (id <= 0), and post with a bounded wait so that one task that
// never reads its pipe cannot hang every broadcast.
#pragma once

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::runtime {

// One registered task as a registry walk saw it.
struct TaskRow {
  int slot = 0;
  int id = 0;
  std::string name;
  int stackSize = 0;
  int64_t startTick = 0;
  // The process and the thread's kernel id the task recorded when its
  // thread started; 0 before.
  pid_t pid = 0;
  pid_t tid = 0;
};

class TaskRegistry {
public:
  static constexpr int kSlots = 64;
  // How long a post under TLOCK waits for room in a full pipe.
  static constexpr int kPostWaitMs = 1000;

  // 1 when TLOCK was taken; else prints "TLOCK[%d] failed!" and returns 0.
  static int lock();
  static void unlock();

  // Posts to every registered task, the sender included; the OR of the post
  // results (0 all delivered, -1 one failed). 0 without posting when the lock fails.
  static int broadcast(TaskMessage *m);
  // The post result of the first task with that id; -1 when there is none.
  static int postById(int id, TaskMessage *m);
  // The number of tasks named exactly `name`; every one of them is posted.
  static int postByName(const char *name, TaskMessage *m);
  // Sends sig to the thread of every task (only those named `name` when not
  // null), except the caller's own.
  static void signalAll(const char *name, int sig);
  // Adds delta to every task's start tick (the system time was set).
  static void shiftStartTicks(int64_t delta);
  // Number of registered tasks (the supervisor's liveness count).
  static int count();
  // The same, but waits at most waitMs for TLOCK; -1 when it was not free,
  // so that a thread stuck while holding the lock cannot stall the caller.
  static int countWithin(int waitMs);
  // Id of the first task with that name, or -1.
  static int findId(const char *name);
  // Every registered task in slot order, copied under TLOCK (reports list
  // them without holding the lock while they format). Empty when the lock fails.
  static std::vector<TaskRow> rows();

private:
  friend class Task;
  static bool insert(Task *task);
  static void remove(Task *task);
};

} // namespace vym::runtime
