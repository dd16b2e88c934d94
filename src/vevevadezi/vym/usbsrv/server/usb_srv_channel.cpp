#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"

#include <errno.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/server/kiv_ssl_text.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"

namespace vym::usbsrv {

namespace {

int modifyEvents(UsbSrvChannel *c, uint32_t add) {
  c->events |= add;
  struct epoll_event ev = {};
  ev.events = c->events;
  ev.data.ptr = &c->watch;
  return epoll_ctl(c->epollFd, EPOLL_CTL_MOD, c->fd, &ev);
}

int64_t ticksOf(int ms) {
  return ms <= 0 ? 0 : runtime::msToTicks(ms);
}

} // namespace

int UsbSrvChannel::watchInput() {
  return modifyEvents(this, EPOLLIN | EPOLLHUP);
}

int UsbSrvChannel::pauseInput() {
  events &= ~static_cast<uint32_t>(EPOLLIN);
  return modifyEvents(this, 0);
}

int UsbSrvChannel::watchOutput() {
  return modifyEvents(this, EPOLLOUT | EPOLLHUP);
}

int UsbSrvChannel::attach(int epoll) {
  epollFd = epoll;
  events = 0;
  struct epoll_event ev = {};
  ev.data.ptr = &watch;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
}

int UsbSrvChannel::wait(int timeoutMs) {
  if (error < 0)
    return error;
  if (task == nullptr)
    return -1;
  int n = task->pollEvents(timeoutMs);
  // A signal that cut the wait short is no failure.
  return n < 0 && errno == EINTR ? 0 : n;
}

namespace {

// Reads larger than this go straight to their destination once nothing is
// buffered (a transfer's OUT data), smaller ones through the read-ahead.
constexpr int kDirectRead = 16384;

// A plain connection's bytes that are there already, without a wait: the
// bytes read, 0 when none are there, or the connection's result for a closed
// or broken stream.
int readWaiting(UsbSrvChannel *channel, uint8_t *p, int n) {
  net::StreamConnection *c = channel->connection;
  if (c->ssl != nullptr || c->tlsPending)
    return 0;
  ReadAhead *ahead = channel->client != nullptr ? &channel->client->ahead : nullptr;
  if (ahead == nullptr || (ahead->buffered() == 0 && n >= kDirectRead))
    return receiveNow(c->fd, p, static_cast<size_t>(n));
  if (ahead->buffered() == 0) {
    int r = ahead->fill(c->fd);
    if (r <= 0)
      return r;
  }
  return static_cast<int>(ahead->take(p, static_cast<size_t>(n)));
}

} // namespace

int channelReadNow(UsbSrvChannel *channel, void *buf, int n) {
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  net::StreamConnection *c = channel->connection;
  if (c->ssl != nullptr || c->tlsPending)
    return c->readInto(buf, n, 0);
  return readWaiting(channel, static_cast<uint8_t *>(buf), n);
}

bool channelHasBufferedInput(UsbSrvChannel *channel) {
  if (channel == nullptr || channel->connection == nullptr)
    return false;
  net::StreamConnection *c = channel->connection;
  if (c->ssl != nullptr)
    return SSL_has_pending(c->ssl) == 1;
  return channel->client != nullptr && channel->client->ahead.buffered() > 0;
}

int channelRead(UsbSrvChannel *channel, void *buf, int n, int timeoutMs) {
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  uint8_t *p = static_cast<uint8_t *>(buf);
  int got = 0;
  int64_t ticks = ticksOf(timeoutMs);
  while (got < n) {
    // Bytes already there are taken at once; only a read that must wait
    // goes through the connection's wait.
    int r = readWaiting(channel, p + got, n - got);
    if (r < 0)
      return r;
    if (r == 0)
      r = channel->connection->readInto(p + got, n - got, ticks);
    if (r <= 0)
      return r;
    got += r;
    // The rest of what was begun is waited for.
    ticks = ticksOf(usbServerTiming().bodyTimeoutMs.load());
  }
  noteCipherOnce(channel);
  return got;
}

int channelReadBy(UsbSrvChannel *channel, void *buf, int n, int64_t deadline) {
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  uint8_t *p = static_cast<uint8_t *>(buf);
  int got = 0;
  while (got < n) {
    int r = readWaiting(channel, p + got, n - got);
    if (r < 0)
      return r;
    if (r == 0) {
      int64_t left = deadline - runtime::monotonicTicks();
      if (left <= 0)
        return 0;
      r = channel->connection->readInto(p + got, n - got, left);
    }
    if (r <= 0)
      return r;
    got += r;
  }
  noteCipherOnce(channel);
  return got;
}

void noteCipherOnce(UsbSrvChannel *channel) {
  if (channel->cipherNoted != 0)
    return;
  channel->cipherNoted = 1;
  noteKivSslText(channel->connection);
}

int channelWrite(UsbSrvChannel *channel, const void *buf, int n, int timeoutMs) {
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  int ticks = static_cast<int>(ticksOf(timeoutMs));
  return channel->connection->writeAll(buf, n, ticks > 0 ? ticks : 1, false);
}

namespace {

// Over TLS every write is a record of its own, sent by a system call of its
// own. A message this small (a reply header with a short payload, a small
// transfer's completion) is copied together and goes as one record: the copy
// costs less than the record and the send it saves. Larger payloads are
// written from where they are.
constexpr size_t kTlsJoinLimit = 4096;

int writeJoined(UsbSrvChannel *channel, const struct iovec *parts, int count, size_t total, int timeoutMs) {
  uint8_t joined[kTlsJoinLimit];
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    // An empty part may have no address (a completion without descriptors).
    if (parts[i].iov_len == 0)
      continue;
    memcpy(joined + at, parts[i].iov_base, parts[i].iov_len);
    at += parts[i].iov_len;
  }
  int n = static_cast<int>(total);
  return channelWrite(channel, joined, n, timeoutMs) == n ? n : -1;
}

} // namespace

int channelWritev(UsbSrvChannel *channel, const struct iovec *parts, int count, int timeoutMs) {
  if (count <= 0)
    return count;
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  size_t total = 0;
  for (int i = 0; i < count; ++i)
    total += parts[i].iov_len;
  if (count > 1 && total <= kTlsJoinLimit && channel->connection->ssl != nullptr)
    return writeJoined(channel, parts, count, total, timeoutMs);
  int sent = channel->connection->writeVector(parts, count);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    return -1;
  if (sent < 0)
    sent = 0;
  // What the socket did not take at once follows part by part.
  size_t skip = static_cast<size_t>(sent);
  for (int i = 0; i < count && static_cast<size_t>(sent) < total; ++i) {
    if (skip >= parts[i].iov_len) {
      skip -= parts[i].iov_len;
      continue;
    }
    const uint8_t *p = static_cast<const uint8_t *>(parts[i].iov_base) + skip;
    int left = static_cast<int>(parts[i].iov_len - skip);
    skip = 0;
    int r = channelWrite(channel, p, left, timeoutMs);
    if (r != left)
      return -1;
    sent += left;
  }
  return sent;
}

UsbSrvChannel *newDeviceChannel(int fd, int row, UsbClient *client) {
  UsbSrvChannel *c = new (std::nothrow) UsbSrvChannel;
  if (c == nullptr)
    return nullptr;
  c->fd = fd;
  c->row = row;
  c->client = client;
  c->watch.fd = fd;
  return c;
}

void retireDeviceChannel(UsbSrvChannel **channel) {
  UsbSrvChannel *c = *channel;
  *channel = nullptr;
  if (c == nullptr || c->retired)
    return;
  c->retired = true;
  if (c->epollFd >= 0 && c->fd >= 0)
    epoll_ctl(c->epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
  // Events of this round that were already fetched are ignored from now on;
  // the record itself stays until the round is over.
  c->watch.owner = nullptr;
  if (c->client != nullptr)
    c->client->retired.push_back(c);
  else
    delete c;
}

int peerAddress(UsbSrvChannel *channel, void *out, size_t size) {
  if (channel == nullptr || channel->connection == nullptr || channel->connection->fd < 0)
    return 0;
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getpeername(channel->connection->fd, reinterpret_cast<struct sockaddr *>(&ss), &len) != 0)
    return 0;
  if (ss.ss_family == AF_INET6) {
    const struct sockaddr_in6 *a6 = reinterpret_cast<const struct sockaddr_in6 *>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      struct sockaddr_in a4 = {};
      a4.sin_family = AF_INET;
      a4.sin_port = a6->sin6_port;
      memcpy(&a4.sin_addr, &a6->sin6_addr.s6_addr[12], 4);
      if (size < sizeof a4)
        return 0;
      memcpy(out, &a4, sizeof a4);
      return 16;
    }
    if (size < sizeof(struct sockaddr_in6))
      return 0;
    memcpy(out, a6, sizeof(struct sockaddr_in6));
    return 28;
  }
  if (ss.ss_family == AF_INET && size >= sizeof(struct sockaddr_in)) {
    memcpy(out, &ss, sizeof(struct sockaddr_in));
    return 16;
  }
  return 0;
}

} // namespace vym::usbsrv
