// Tasks: one object per thread, talking through 16-byte messages in a pipe.
//
// A task class derives from Task, is built with new, sets its own fields and calls
// start(); from then on the object belongs to its thread, which deletes it when it
// ends (run returns, exitThread, a MsgStop, or a broken pipe). Tasks reach each
// other only by id or name through the TaskRegistry, never through kept pointers.
#pragma once

#include <atomic>

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

// Message code bits. A handler tests bits, so one message may carry several.
namespace vym::runtime {

enum TaskMessageCode : uint32_t {
  MsgStop = 0x2,              // ends the receiving thread before any handler runs
  MsgEvent = 0x10,            // new events for "Notify"
  MsgAddressChanged = 0x1000, // the interface address changed
  MsgConfigChanged = 0x4000,  // configuration changed, services restart
  MsgLinkConnected = 0x8000,  // to "Bootp" after a Wi-Fi connect
};

// A wait ends early when the handled code still holds one of these bits.
constexpr uint32_t kWakeBits = MsgEvent | MsgConfigChanged | MsgLinkConnected;

// Four machine-order words, written to the receiver's pipe in one write().
struct TaskMessage {
  uint32_t target; // receiver's task id, stamped by Task::post
  uint32_t code;   // TaskMessageCode bits
  uint32_t value;  // first argument (MsgEvent: the event bits)
  uint32_t extra;  // second argument
};
static_assert(sizeof(TaskMessage) == 16, "a TaskMessage is 16 bytes on every target");

// One epoll registration. Owned by whoever registers it; valid while registered.
// An owner never frees its watches inside a callback: it removes them from the
// epoll set and deletes them once pollEvents has returned.
struct FdWatch {
  void *owner;                                 // null: events are ignored
  int (*callback)(FdWatch *, uint32_t events); // negative: the owner is finished
  int fd;
};

class Task {
public:
  // Stack sizes of the callers.
  static constexpr int kDefaultStack = 20480;
  static constexpr int kLargeStack = 65536;

  // Registers the task in the first free registry slot (unregistered when the
  // registry is full). Never fails: a missing pipe or epoll set ends the process.
  explicit Task(const char *name);
  virtual ~Task();

  // Creates the thread; returns the new task id, or -1 (then id is -1 and the
  // caller deletes or abandons the object).
  int start(int stackSize, int joinable = 0);

  // Ends the calling thread; the task is deleted by its thread's key destructor.
  [[noreturn]] void exitThread();

  // Returns the code with the bits it consumed cleared. The base version prints
  // that the task has no handler and returns the code unchanged.
  virtual uint32_t handleMessage(TaskMessage *m);

  // Stamps the target id and writes the message; 0, or -1 when not all 16 bytes
  // were written (the message is lost). Blocks while the pipe is full.
  int post(TaskMessage *m);

  // As post, but waits at most timeoutMs for room in the pipe; -1 when there is
  // none. Registry walks use it so that a task that never reads cannot hang them.
  int postWithin(TaskMessage *m, int timeoutMs);

  // Reads and handles one message; ends the thread on MsgStop or a short read.
  uint32_t dispatchMessage();

  // 0 wait failed, 1 time-out, 2 a handled message held a wake bit,
  // 3 extraFd readable. ticks < 0 waits without limit, 0 polls once.
  int waitTicks(int64_t ticks, int extraFd);

  // 1 when a message waited and was dispatched, else 0.
  int pollMessage();

  // Waits for at most 4 events of the epoll set and runs their callbacks;
  // returns the epoll_wait result. timeoutMs -1 waits without limit.
  int pollEvents(int timeoutMs);

  int addWatch(FdWatch *w, uint32_t events);
  int removeWatch(int fd);

  const char *taskName() const { return name; }
  int taskId() const { return id; }
  int64_t startTicks() const { return startTick; }
  int messageFd() const { return pipeRead; }
  // The thread's kernel id (for per-thread information pages).
  pid_t threadTid() const { return tid; }

  virtual void run() = 0;

protected:
  int stackSize = 0;
  int64_t startTick = 0;
  pthread_t thread{};
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t tid = 0;
  int id = 0;
  pthread_t createdThread{};
  const char *name;
  int epollFd = -1;
  int epollChanges = 0;
  pthread_mutex_t postLock;
  int pipeRead = -1;
  int pipeWrite = -1;
  FdWatch pipeWatch{nullptr, nullptr, -1};

private:
  friend class TaskRegistry;
  friend void *taskThreadMain(void *);
  int writeMessage(TaskMessage *m, int timeoutMs);
  // Messages written (or being written) and not yet read: never fewer than
  // the pipe holds, so at 0 pollMessage needs no look at the pipe.
  std::atomic<int> queuedMessages{0};
  bool threadStarted = false; // written under TLOCK once the thread exists
};

// Entry of every task thread.
void *taskThreadMain(void *task);

// The task bound to the calling thread; null on main and foreign threads.
Task *currentTask();
int currentTaskId();           // -1 without task
const char *currentTaskName(); // "NoTask" without task

} // namespace vym::runtime
