// Waits on a connection's socket that serve the owner's message pipe, and the
// connect that waits for its outcome.
#include <climits>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::net {

namespace {
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;
} // namespace

int Connection::wait(WaitKind kind, int64_t ticks, int *err, bool retryEintr) {
  if (fd < 0) {
    if (err != nullptr)
      *err = kConnNoSocket;
    return 0;
  }
  bool reading = kind == WaitKind::Read;
  short ready = reading ? kReadable : kWritable;
  // The owner's pipe is served only on the owner's own thread.
  int pipeFd = owner != nullptr && runtime::currentTask() == owner ? owner->messageFd() : -1;
  // The deadline is fixed once: messages served meanwhile never stretch it.
  int64_t deadline = runtime::msDeadlineAfterTicks(ticks);
  struct pollfd fds[2] = {{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0}, {pipeFd, POLLIN, 0}};
  nfds_t count = pipeFd >= 0 ? 2 : 1;
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    int rc = poll(fds, count, ticks == 0 ? 0 : runtime::pollTimeoutUntil(deadline));
    if (rc < 0) {
      int failure = errno;
      if (reading)
        perror("wait4read:");
      if (failure == EINTR && retryEintr)
        continue;
      if (err != nullptr)
        *err = -failure;
      return 0;
    }
    if (rc == 0) {
      if (err != nullptr)
        *err = kConnTimeout;
      error = kErrorTimeout;
      // A zero-tick poll for writing answers "writable" all the same.
      return kind == WaitKind::Write && ticks == 0 ? 1 : 0;
    }
    bool socketReady = (fds[0].revents & ready) != 0;
    if (count == 2 && (fds[1].revents & kReadable)) {
      uint32_t code = owner->dispatchMessage();
      // A configuration change nobody consumed ends a read wait.
      if (kind == WaitKind::Read && (code & runtime::MsgConfigChanged))
        return socketReady;
    }
    if (socketReady)
      return 1;
  }
}

int Connection::waitReadable(int64_t ticks, int *err, bool retryEintr) {
  return wait(WaitKind::Read, ticks, err, retryEintr);
}

int Connection::waitWritable(int64_t ticks, int *err, bool retryEintr) {
  return wait(WaitKind::Write, ticks, err, retryEintr);
}

int Connection::connect(int timeoutTicks) {
  if (fd < 0)
    return 0;
  if (type != SOCK_STREAM || (family != AF_INET && family != AF_INET6) || timeoutTicks < 0) {
    if (::connect(fd, peer.sockaddrPtr(), family == AF_INET6 ? 28 : 16) != 0)
      return 0;
    state = kConnected;
    return 1;
  }
  int64_t deadline = timeoutTicks > 0 ? runtime::msDeadlineAfterTicks(timeoutTicks) : -1;
  int rc = ::connect(fd, peer.sockaddrPtr(), family == AF_INET6 ? 28 : 16);
  // An interrupted connect goes on in the background, as a non-blocking one
  // does; a socket that is already connected counts as connected.
  if (rc != 0 && errno != EISCONN) {
    if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR)
      return 0;
    for (;;) {
      int64_t left = -1;
      if (deadline >= 0) {
        int ms = runtime::pollTimeoutUntil(deadline);
        if (ms <= 0)
          return 0;
        left = runtime::msToTicks(ms);
      }
      int waitError = 0;
      if (!wait(WaitKind::Connect, left, &waitError, true)) {
        if (waitError == kConnTimeout)
          continue; // the deadline decides above
        return 0;
      }
      int soError = 0;
      socklen_t length = sizeof(soError);
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        return 0;
      if (soError != 0) {
        errno = soError;
        return 0;
      }
      // Writable without an error: connected, unless the error was taken
      // before (then the socket has no peer).
      SockAddress connected;
      length = SockAddress::kSize;
      if (getpeername(fd, connected.sockaddrPtr(), &length) != 0)
        return 0;
      break;
    }
  }
  state = kConnected;
  return 1;
}

} // namespace vym::net
