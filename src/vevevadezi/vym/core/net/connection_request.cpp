// Requests and replies on a connected datagram socket.
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/connection.h"

namespace vym::net {

namespace {
constexpr int64_t kWriteTicks = 100;
constexpr int64_t kReplyTicks = 400;
} // namespace

int Connection::requestReply(const void *request, int len, void *reply, int size) {
  int err = 0;
  if (fd < 0 || !waitWritable(kWriteTicks, &err, true))
    return kConnFailed;
  if (::send(fd, request, static_cast<size_t>(len), MSG_NOSIGNAL) != len)
    return kConnFailed;
  if (!waitReadable(kReplyTicks, &err, true))
    return kConnTimeout;
  ssize_t n = ::recv(fd, reply, static_cast<size_t>(size), MSG_DONTWAIT);
  return n < 0 ? kConnFailed : static_cast<int>(n);
}

int Connection::command(const char *request) {
  char reply[32];
  int n = requestReply(request, static_cast<int>(strlen(request)), reply, sizeof(reply));
  return n == 3 && memcmp(reply, "OK\n", 3) == 0 ? 0 : -1;
}

} // namespace vym::net
