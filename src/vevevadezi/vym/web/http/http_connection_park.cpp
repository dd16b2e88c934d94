// Parked connection tasks: a task whose socket has closed waits a while for
// the next accepted socket instead of ending, so a busy server does not start
// and end a thread for every client socket. At most kMaxParked wait, each at
// most HttpLimits::parkTicks; "HTTPD" hands a new socket to the one parked
// last.
#include <algorithm>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/web/http/http_connection.h"

namespace vym::web {

namespace {

struct Park {
  std::mutex lock;
  std::vector<HttpConnection *> tasks; // under lock
};

// Never destroyed: parked tasks may still use it while the process exits.
Park &park() {
  static Park *p = new Park;
  return *p;
}

} // namespace

int parkedHttpTasks() {
  std::lock_guard<std::mutex> hold(park().lock);
  return static_cast<int>(park().tasks.size());
}

size_t parkedHttpOutputBytes() {
  std::lock_guard<std::mutex> hold(park().lock);
  size_t bytes = 0;
  const size_t inPlace = std::string().capacity();
  for (const HttpConnection *task : park().tasks)
    bytes += task->output.capacity() > inPlace ? task->output.capacity() : 0;
  return bytes;
}

// Under the park's lock the parked task cannot end: its destructor leaves the park
// under the same lock first.
int HttpConnection::handToParked(net::StreamConnection *c, ConnectionSlots::Slot *s) {
  std::lock_guard<std::mutex> hold(park().lock);
  if (park().tasks.empty())
    return 0;
  HttpConnection *task = park().tasks.back();
  park().tasks.pop_back();
  task->handedConn = c;
  task->handedSlot = s;
  countSocket(1);
  uint64_t one = 1;
  if (::write(task->wakeFd, &one, sizeof one) != sizeof one) {
    // The task finds the socket when its wait ends.
  }
  return task->taskId();
}

// Parks the task; true when a socket was handed over (the task then serves
// it as "HTTP_1"), false when the task ends.
bool HttpConnection::awaitSocket() {
  if (wakeFd < 0)
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0)
    return false;
  {
    std::lock_guard<std::mutex> hold(park().lock);
    if (static_cast<int>(park().tasks.size()) >= kMaxParked)
      return false;
    park().tasks.push_back(this);
  }
  for (;;) {
    // Messages are served meanwhile; a MsgStop ends the task here.
    int waited = waitTicks(httpLimits().parkTicks, wakeFd);
    std::lock_guard<std::mutex> hold(park().lock);
    if (handedConn != nullptr)
      break;
    if (waited == 0 || waited == 1) {
      park().tasks.erase(std::find(park().tasks.begin(), park().tasks.end(), this));
      return false;
    }
  }
  uint64_t count;
  if (::read(wakeFd, &count, sizeof count) < 0) {
    // Nothing to take: the socket came before the wait.
  }
  conn = handedConn;
  slot = handedSlot;
  handedConn = nullptr;
  handedSlot = nullptr;
  freshRequestState();
  resetRequest();
  requestsLeft = keepAliveMax.load();
  firstRequest = true;
  setTaskName("HTTP_1");
  return true;
}

// The task ends: out of the park, with a socket handed over meanwhile
// closed.
void HttpConnection::leavePark() {
  std::lock_guard<std::mutex> hold(park().lock);
  auto at = std::find(park().tasks.begin(), park().tasks.end(), this);
  if (at != park().tasks.end())
    park().tasks.erase(at);
  if (handedConn != nullptr && conn == nullptr) {
    conn = handedConn;
    slot = handedSlot;
    handedConn = nullptr;
    handedSlot = nullptr;
  }
  if (wakeFd >= 0)
    ::close(wakeFd);
  wakeFd = -1;
}

} // namespace vym::web
