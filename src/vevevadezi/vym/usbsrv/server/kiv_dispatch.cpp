// Reading a client's requests and sending replies.
#include <errno.h>
#include <memory>
#include <new>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/client_budget.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_client_task.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"

namespace vym::usbsrv {

namespace {

// Requests served for one readiness event while more of them wait in the
// process (read ahead, or held by the TLS session), where epoll cannot see
// them; the client task comes back for the rest before it waits again.
constexpr int kMaxRequestsPerEvent = 64;

// True when the peer closed the stream (nothing is left to read).
bool peerClosed(net::StreamConnection *c) {
  uint8_t b;
  ssize_t n = recv(c->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// 1 a header was read, 0 none yet, -1 the connection ends. A header that
// has begun must be complete within one limit from now on, however its bytes
// come; the first one within the limit from the accept.
int readHeader(UsbSrvChannel *channel, KivRequestHeader *out) {
  uint8_t bytes[KivRequestHeader::kWireSize];
  int64_t deadline = runtime::monotonicTicks() + runtime::msToTicks(usbServerTiming().headerTimeoutMs.load());
  if (channel->client != nullptr && channel->client->firstHeaderDeadline != 0)
    deadline = channel->client->firstHeaderDeadline;
  int r = channelReadNow(channel, bytes, sizeof bytes);
  if (r == net::kConnClosed || r == net::kConnBroken || r == net::kConnNoSocket)
    return -1;
  if (r < 0)
    return 0;
  if (r == 0) {
    net::StreamConnection *c = channel->connection;
    // A TLS record begun and not finished is waited for like the rest of a
    // split header: a peer that stops inside one ends within the header
    // limit. An empty plain socket that polled readable has been closed
    // by the peer.
    if (c->ssl != nullptr && SSL_has_pending(c->ssl) == 1)
      r = channelReadBy(channel, bytes, static_cast<int>(sizeof bytes), deadline);
    else
      return peerClosed(c) ? -1 : 0;
    if (r != static_cast<int>(sizeof bytes))
      return -1;
  }
  if (r < static_cast<int>(sizeof bytes)) {
    int rest = channelReadBy(channel, bytes + r, static_cast<int>(sizeof bytes) - r, deadline);
    if (rest != static_cast<int>(sizeof bytes) - r)
      return -1;
  }
  noteCipherOnce(channel);
  *out = decodeKivRequestHeader(bytes);
  return 1;
}

int serveRequest(UsbSrvChannel *channel, const KivRequestHeader &request) {
  switch (kivCommandKind(request.command)) {
  case KivCommandKind::Close:
    return -1;
  case KivCommandKind::Ignore:
    return 3;
  case KivCommandKind::Serve:
    break;
  }
  switch (request.command) {
  case KIV_GET_DEVICE_LIST:
    return serveDeviceList(channel, request);
  case KIV_CONNECT_DEVICE:
    return serveConnect(channel, request);
  case KIV_SUBMIT_URB:
    return submitUrb(channel, request);
  case KIV_CLAIM_INTERFACE:
  case KIV_RELEASE_INTERFACE:
  case KIV_RELEASE_DEVICE:
  case KIV_DISCARD_URB:
  case KIV_ABORT_ENDPOINT:
  case KIV_CLEAR_HALT:
  case KIV_RESET_DEVICE:
  case KIV_SET_CONFIGURATION:
    return serveDeviceCommand(channel, request);
  default:
    return serveSessionCommand(channel, request);
  }
}

} // namespace

bool sendReply(UsbSrvChannel *channel, const KivReplyHeader &reply, const void *payload, size_t length) {
  uint8_t head[KivReplyHeader::kWireSize];
  KivReplyHeader h = reply;
  h.length = static_cast<uint32_t>(length);
  encodeKivReplyHeader(h, head);
  struct iovec parts[2] = {{head, sizeof head}, {const_cast<void *>(payload), length}};
  int count = payload != nullptr && length > 0 ? 2 : 1;
  int total = static_cast<int>(sizeof head + (count == 2 ? length : 0));
  UsbClient *client = channel->client;
  if (client == nullptr)
    return channelWritev(channel, parts, count, usbServerTiming().bodyTimeoutMs.load()) == total;
  std::lock_guard<std::mutex> guard(client->writeLock);
  return channelWritev(channel, parts, count, usbServerTiming().bodyTimeoutMs.load()) == total;
}

int answerRequest(UsbSrvChannel *channel, const KivRequestHeader &request, uint32_t status, uint32_t error) {
  return sendReply(channel, kivReplyFor(request, status, error)) ? 0 : -1;
}

bool readBody(UsbSrvChannel *channel, void *buf, int n) {
  if (n <= 0)
    return true;
  return channelRead(channel, buf, n, usbServerTiming().bodyTimeoutMs.load()) == n;
}

bool drainBody(UsbSrvChannel *channel, uint32_t n) {
  // A large body (a refused transfer's OUT data) goes through a buffer big
  // enough to be read straight from the socket, a few reads per MiB.
  constexpr size_t kLargeSink = 65536;
  uint8_t small[4096];
  std::unique_ptr<uint8_t[]> large(n > sizeof small ? new (std::nothrow) uint8_t[kLargeSink] : nullptr);
  uint8_t *sink = large ? large.get() : small;
  uint32_t size = large ? kLargeSink : sizeof small;
  while (n > 0) {
    int piece = static_cast<int>(n > size ? size : n);
    if (!readBody(channel, sink, piece))
      return false;
    n -= static_cast<uint32_t>(piece);
  }
  return true;
}

int dispatchKivCommand(UsbSrvChannel *channel) {
  if (channel == nullptr || channel->connection == nullptr)
    return -1;
  if (updateClientReading(channel)) {
    // Paused for the client's transfers: only a hang-up or an error is taken
    // (epoll reports them unasked), and it ends the connection.
    return (channel->lastEvents & (EPOLLHUP | EPOLLERR)) != 0 ? -1 : 0;
  }
  for (int served = 0; served < kMaxRequestsPerEvent; ++served) {
    KivRequestHeader request;
    int r = readHeader(channel, &request);
    if (r <= 0)
      return r;
    // The first request makes the connection a client, when a slot is free.
    if (!admitFirstRequest(channel))
      return -1;
    channel->activityTick = static_cast<uint32_t>(runtime::tickCount());
    if (serveRequest(channel, request) < 0)
      return -1;
    // Bytes already in the process raise no event: they are served now,
    // unless the client's transfers hold all they may.
    if (updateClientReading(channel) || !channelHasBufferedInput(channel))
      return 0;
  }
  return 0;
}

int dispatchChannelEvent(runtime::FdWatch *watch, uint32_t events) {
  UsbSrvChannel *channel = static_cast<UsbSrvChannel *>(watch->owner);
  if (channel == nullptr || channel->handler == nullptr)
    return 0;
  channel->lastEvents = events;
  if (config::productTraits(config::productInfo().product_id).activityLed)
    board::gpioDevice().flashActivityLed();
  if (channel->handler(channel) >= 0)
    return 0;
  if (channel->client != nullptr && channel == &channel->client->socket) {
    channel->error = -1;
    return 0;
  }
  // A device channel that no longer belongs to its row: its registration goes,
  // or a hung-up node would report itself for ever.
  retireDeviceChannel(&channel);
  return 0;
}

} // namespace vym::usbsrv
