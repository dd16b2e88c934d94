#include "vevevadezi/vym/usbsrv/server/usb_client_task.h"

#include <openssl/ssl.h>
#include <sys/epoll.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/server/client_budget.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/pending_clients.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_server_task.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"

namespace vym::usbsrv {

std::atomic<int32_t> liveClientTasks{0};

UsbClientTask::UsbClientTask(net::StreamConnection *connection)
    : Task("UsbSrvdPrcs"), connection_(connection) {
  liveClientTasks.fetch_add(1);
  // The task's messages are served only by its rounds of events: a body read
  // inside a round that took a message from the pipe would leave the pipe's
  // readiness, fetched in the same round, pointing at an empty pipe.
  connection_->owner = nullptr;
  UsbSrvChannel &s = client_.socket;
  s.fd = connection_->fd;
  s.watch = runtime::FdWatch{&s, dispatchChannelEvent, connection_->fd};
  s.task = this;
  s.connection = connection_;
  s.client = &client_;
  s.cipherNoted = 1;
  s.attach(epollFd);
  client_.firstHeaderDeadline =
      runtime::monotonicTicks() + runtime::msToTicks(usbServerTiming().headerTimeoutMs.load());
}

UsbClientTask::~UsbClientTask() {
  // A thread stopped from outside never reached the end of its worker.
  if (client_.socket.handler != nullptr && !client_.released)
    releaseChannelDevices(&client_.socket);
  if (client_.socket.fd >= 0)
    removeWatch(client_.socket.fd);
  drainHandovers(&client_);
  pendingUsbClients().remove(connection_, client_.firstHeaderDeadline == 0);
  delete connection_;
  liveClientTasks.fetch_sub(1);
}

uint32_t UsbClientTask::handleMessage(runtime::TaskMessage *m) {
  // A configuration change means nothing to a client session; left set, it
  // would cut short a body being read.
  return m->code & ~(kMsgUsbHandover | static_cast<uint32_t>(runtime::MsgConfigChanged));
}

void UsbClientTask::run() {
  // A handshake that gave way to a newcomer meanwhile fails: its socket was
  // shut down. The handshake counts towards the first request's limit, so a
  // silent TLS peer is held no longer than a silent plain one.
  int64_t left = client_.firstHeaderDeadline - runtime::monotonicTicks();
  if (connection_->tlsPending && connection_->completeTlsAccept(left > 0 ? left : 0) != 1)
    return;
  if (connection_->ssl != nullptr) {
    client_.socket.cipherNoted = 0;
    // Each receive takes what the socket holds, not one record's header and
    // then its body; the bytes it holds count as buffered input.
    SSL_set_read_ahead(connection_->ssl, 1);
  }
  usb_srv_thread(&client_.socket);
}

namespace {

// The first request header did not come within its limit from the accept.
bool firstHeaderLate(const UsbSrvChannel *channel) {
  const UsbClient *client = channel->client;
  return client != nullptr && client->firstHeaderDeadline != 0 &&
         runtime::monotonicTicks() >= client->firstHeaderDeadline;
}

// A round's wait: no longer than the first request header may take.
int roundWaitMs(const UsbSrvChannel *channel, int roundMs) {
  const UsbClient *client = channel->client;
  if (client == nullptr || client->firstHeaderDeadline == 0)
    return roundMs;
  int64_t left = runtime::ticksToMs(client->firstHeaderDeadline - runtime::monotonicTicks());
  return left <= 0 ? 0 : (left < roundMs ? static_cast<int>(left) : roundMs);
}

} // namespace

bool admitFirstRequest(UsbSrvChannel *channel) {
  UsbClient *client = channel->client;
  if (client == nullptr || client->firstHeaderDeadline == 0)
    return true;
  if (!pendingUsbClients().promote(channel->connection, usbClientCap()))
    return false;
  client->firstHeaderDeadline = 0;
  return true;
}

int usb_srv_thread(UsbSrvChannel *channel) {
  UsbServerTiming &timing = usbServerTiming();
  long heartbeat = config::settings().intValue("kiv_heartbeat");
  channel->handler = dispatchKivCommand;
  channel->watchInput();
  channel->activityTick = static_cast<uint32_t>(runtime::tickCount());
  int64_t nextReset = runtime::tickCount();
  for (;;) {
    // Requests left in the process by the last round are served without a
    // wait: the socket's readiness does not show them. While the client's
    // transfers hold all they may, the socket is not read: the round waits
    // for completions, at most until the pause runs out.
    bool paused = updateClientReading(channel);
    bool buffered = !paused && channelHasBufferedInput(channel);
    int r =
        channel->wait(buffered ? 0 : clientPauseWaitMs(channel, roundWaitMs(channel, timing.roundMs.load())));
    if (buffered && channel->error >= 0 && !updateClientReading(channel) && channelHasBufferedInput(channel))
      dispatchChannelEvent(&channel->watch, EPOLLIN);
    if (channel->client != nullptr) {
      drainHandovers(channel->client);
      if (channel->client->abortsPending.exchange(false))
        flushAbortedRequests(channel->client);
    }
    int64_t now = runtime::tickCount();
    if (now >= nextReset) {
      nextReset = now + timing.resetSweepTicks.load();
      resetFlaggedDevices();
    }
    if (channel->error < 0 || r < 0 || firstHeaderLate(channel))
      break;
    uint32_t idle = static_cast<uint32_t>(now) - channel->activityTick;
    if (heartbeat != 0 && r == 0 && static_cast<int64_t>(idle) > runtime::secondsToTicks(heartbeat))
      break;
  }
  releaseChannelDevices(channel);
  if (channel->client != nullptr)
    channel->client->released = true;
  returnClientMemory(channel);
  return 0;
}

} // namespace vym::usbsrv
