#include "vevevadezi/vym/core/runtime/task.h"

#include <atomic>
#include <climits>
#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::runtime {

namespace {
pthread_key_t taskKey;
pthread_once_t taskKeyOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> taskKeyReady{false};
std::atomic<int> taskIdCounter{0};

// Runs when a thread with a bound task ends, however it ends.
void destroyTaskKey(void *value) {
  delete static_cast<Task *>(value);
  releaseAltSignalStack();
}

void createTaskKey() {
  int rc = pthread_key_create(&taskKey, destroyTaskKey);
  if (rc != 0) {
    fprintf(stderr, "could not create task context key !! %s\n", strerror(rc));
    exit(-1);
  }
  pthread_setspecific(taskKey, nullptr);
  taskKeyReady.store(true);
}

// Ids go upwards for the life of the process; 0 means "not started", so a
// wrapped counter starts again at 1.
int nextTaskId() {
  int current = taskIdCounter.load();
  int next;
  do {
    next = current >= INT_MAX || current < 0 ? 1 : current + 1;
  } while (!taskIdCounter.compare_exchange_weak(current, next));
  return next;
}

int taskPipeCallback(FdWatch *watch, uint32_t) {
  if (watch == nullptr || watch->owner == nullptr)
    return 0;
  return static_cast<int>(static_cast<Task *>(watch->owner)->dispatchMessage());
}

constexpr uint32_t kReadableEvents = POLLIN | POLLHUP | POLLERR;
} // namespace

Task::Task(const char *taskName) : name(taskName) {
  startTick = tickCount();
  pthread_once(&taskKeyOnce, createTaskKey);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    fprintf(stderr, "%s:%d: could not create message pipe:\n", __FILE__, __LINE__);
    exit(-1);
  }
  pipeRead = fds[0];
  pipeWrite = fds[1];
  pthread_mutex_init(&postLock, nullptr);

  epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    fprintf(stderr, "%s:%d: epoll error: %s !!\n", __FILE__, __LINE__, strerror(errno));
    exit(-1);
  }
  pipeWatch = FdWatch{this, taskPipeCallback, pipeRead};
  addWatch(&pipeWatch, EPOLLIN | EPOLLHUP);

  TaskRegistry::insert(this);
}

Task::~Task() {
  if (epollFd >= 0 && pipeWatch.fd >= 0)
    removeWatch(pipeWatch.fd);
  pipeWatch = FdWatch{nullptr, nullptr, -1};
  TaskRegistry::remove(this);
  for (int *fd : {&epollFd, &pipeRead, &pipeWrite}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  pthread_mutex_destroy(&postLock);
}

int Task::start(int requestedStack, int joinable) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return -1;
  size_t defaultStack = 0;
  if (pthread_attr_getstacksize(&attr, &defaultStack) != 0) {
    pthread_attr_destroy(&attr);
    return -1;
  }
  size_t size = requestedStack > 0 && static_cast<size_t>(requestedStack) > defaultStack
                    ? static_cast<size_t>(requestedStack)
                    : defaultStack;
  pthread_attr_setstacksize(&attr, size);
  if (!joinable)
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  // Holding TLOCK across creation makes the new thread wait until the id and
  // the handle are in place; registry walks read both, and the stack size,
  // under the same lock.
  int locked = TaskRegistry::lock();
  stackSize = static_cast<int>(size);
  id = nextTaskId();
  int rc = pthread_create(&createdThread, &attr, taskThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    id = -1;
  else
    threadStarted = true;
  int result = id;
  if (locked)
    TaskRegistry::unlock();
  return result;
}

void Task::exitThread() {
  pthread_exit(nullptr);
}

uint32_t Task::handleMessage(TaskMessage *m) {
  printf("Task \"%s\" Tid:%d has no Msg Handler for msg:%08x\n", name, id, m->code);
  return m->code;
}

int Task::post(TaskMessage *m) {
  return writeMessage(m, -1);
}

int Task::postWithin(TaskMessage *m, int timeoutMs) {
  return writeMessage(m, timeoutMs < 0 ? 0 : timeoutMs);
}

int Task::writeMessage(TaskMessage *m, int timeoutMs) {
  m->target = static_cast<uint32_t>(id);
  pthread_mutex_lock(&postLock);
  if (timeoutMs >= 0) {
    // The pipe is blocking; wait for room first so that a receiver that never
    // reads costs the sender a bounded time. A 16-byte write into a pipe that
    // polls writable does not block, and postLock keeps other senders out.
    int64_t deadline = monotonicMs() + timeoutMs;
    struct pollfd out = {pipeWrite, POLLOUT, 0};
    int rc;
    do {
      rc = poll(&out, 1, pollTimeoutUntil(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0 || !(out.revents & POLLOUT)) {
      pthread_mutex_unlock(&postLock);
      return -1;
    }
  }
  // Counted before the write, so the count never falls below what the
  // pipe holds; a message not written is taken back.
  queuedMessages.fetch_add(1);
  ssize_t written;
  do {
    written = write(pipeWrite, m, sizeof(*m));
  } while (written < 0 && errno == EINTR);
  bool whole = written == static_cast<ssize_t>(sizeof(*m));
  if (!whole)
    queuedMessages.fetch_sub(1);
  pthread_mutex_unlock(&postLock);
  return whole ? 0 : -1;
}

uint32_t Task::dispatchMessage() {
  TaskMessage m{};
  ssize_t got;
  do {
    got = read(pipeRead, &m, sizeof(m));
  } while (got < 0 && errno == EINTR);
  if (got > 0)
    queuedMessages.fetch_sub(1);
  if (got != static_cast<ssize_t>(sizeof(m)) || (m.code & MsgStop))
    exitThread();
  return handleMessage(&m);
}

int Task::waitTicks(int64_t ticks, int extraFd) {
  // The deadline is fixed once, so messages that do not end the wait never
  // stretch it beyond the time first given.
  int64_t deadline = ticks > 0 ? msDeadlineAfterTicks(ticks) : (ticks == 0 ? 0 : -1);
  struct pollfd fds[2] = {{pipeRead, POLLIN, 0}, {extraFd, POLLIN, 0}};
  nfds_t count = extraFd > 0 ? 2 : 1;
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    int rc = poll(fds, count, ticks == 0 ? 0 : pollTimeoutUntil(deadline));
    if (rc < 0)
      return 0;
    if (rc == 0)
      return 1;
    if (fds[0].revents & kReadableEvents) {
      if (dispatchMessage() & kWakeBits)
        return 2;
    }
    if (count == 2 && (fds[1].revents & kReadableEvents))
      return 3;
  }
}

// Called between the steps of busy tasks: the count spares them a system
// call while nothing was posted.
int Task::pollMessage() {
  if (queuedMessages.load() <= 0)
    return 0;
  int waiting = 0;
  if (ioctl(pipeRead, FIONREAD, &waiting) != 0 || waiting <= 0)
    return 0;
  dispatchMessage();
  return 1;
}

int Task::pollEvents(int timeoutMs) {
  struct epoll_event events[4];
  int count = epoll_wait(epollFd, events, 4, timeoutMs);
  for (int i = 0; i < count; ++i) {
    FdWatch *watch = static_cast<FdWatch *>(events[i].data.ptr);
    if (watch == nullptr || watch->owner == nullptr || watch->callback == nullptr)
      continue;
    if (watch->callback(watch, events[i].events) >= 0)
      continue;
    // The owner is finished: later events of this batch for the same owner
    // are dropped now and ignored from then on.
    void *finished = watch->owner;
    for (int j = i + 1; j < count; ++j) {
      FdWatch *later = static_cast<FdWatch *>(events[j].data.ptr);
      if (later != nullptr && later->owner == finished)
        later->owner = nullptr;
    }
  }
  return count;
}

int Task::addWatch(FdWatch *w, uint32_t events) {
  struct epoll_event ev = {};
  ev.events = events;
  ev.data.ptr = w;
  ++epollChanges;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, w->fd, &ev);
}

int Task::removeWatch(int fd) {
  ++epollChanges;
  return epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
}

void *taskThreadMain(void *arg) {
  Task *task = static_cast<Task *>(arg);
  pthread_setspecific(taskKey, task);
  task->thread = pthread_self();
  prctl(PR_SET_NAME, task->name, 0, 0, 0);
  installAltSignalStack();
  // A task inherits the signal mask of whatever thread started it; every
  // task must see the SIGTERM that stops the system.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);

  // Wait until the creator has finished start(). The ids are recorded under
  // the same lock, under which registry walks read them.
  if (!TaskRegistry::lock()) {
    fprintf(stderr, "**** thread start synchronisation failed %p *****\n", static_cast<void *>(task));
    return nullptr;
  }
  task->pid = getpid();
  task->ppid = getppid();
  task->tid = gettid();
  TaskRegistry::unlock();
  task->run();
  return nullptr;
}

Task *currentTask() {
  if (!taskKeyReady.load())
    return nullptr;
  return static_cast<Task *>(pthread_getspecific(taskKey));
}

int currentTaskId() {
  Task *task = currentTask();
  return task ? task->taskId() : -1;
}

const char *currentTaskName() {
  Task *task = currentTask();
  return task ? task->taskName() : "NoTask";
}

} // namespace vym::runtime
