#include "vevevadezi/vym/web/http/http_server_task.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/web/http/http_connection.h"

namespace vym::web {

namespace {

// Clients beyond the cap wait in the listen queue, so it holds a burst of
// them (the kernel caps it at net.core.somaxconn).
constexpr int kListenQueue = 512;
// A client is handed over once its first bytes have arrived, or after about
// this many seconds without any: a client slow to send after a crowd of
// connects takes no slot while it is silent, and clients that connect and
// send nothing reach the slots only at this pace.
constexpr int kDeferAcceptSeconds = 1;
// While clients wait for room, how often a connection that may have waited
// past its grace is looked for.
constexpr int kRoomRetryMs = 20;

} // namespace

HttpServerTask::HttpServerTask(int http, int https, net::NetInterface *i)
    : Task("HTTPD"), openListener(net::openTcpListener), httpPort(http), httpsPort(https), iface(i) {
  if (httpPort < 0 && httpsPort < 0) {
    errno = EINVAL;
    perror("HTTPD stopps, no ports are specified?!");
  }
}

HttpServerTask::~HttpServerTask() {
  closeListeners();
}

void HttpServerTask::openPair(int pair, int vlan) {
  listeners[pair][0] = openListener(this, httpPort, iface, vlan);
  listeners[pair][1] = openListener(this, httpsPort, iface, vlan);
  // listen() again on a listening socket sets its queue's length.
  for (net::StreamConnection *l : listeners[pair])
    if (l != nullptr && l->fd >= 0) {
      l->listen(kListenQueue);
      setsockopt(l->fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds);
    }
}

int HttpServerTask::openListeners() {
  config::SettingsSource &s = config::settings();
  bool mgmt = s.isOn("ip4vlan_mgmt");
  bool mgmtAny = s.isOn("ip4vlan_mgmt_any");
  int ports = static_cast<int>(config::productInfo().usb_ports_phy);
  listenerCount = 1;
  if (mgmt || mgmtAny)
    listenerCount += ports + 1;
  if (listenerCount > kMaxPairs)
    listenerCount = kMaxPairs;
  if (!mgmt || s.isOn("ip4vlan_mgmt_untag"))
    openPair(0, 0);
  if (mgmtAny)
    for (int n = 1; n <= listenerCount - 2; n++)
      openPair(n, n);
  if (mgmt && listenerCount > 1)
    openPair(listenerCount - 1, listenerCount - 1);
  return 1;
}

int HttpServerTask::closeListeners() {
  for (auto &pair : listeners)
    for (auto *&l : pair) {
      delete l;
      l = nullptr;
    }
  return 1;
}

int HttpServerTask::acceptConnection(net::StreamConnection *listener, bool tls) {
  int err = 0;
  // The listener is readable: a client waits (or went away again).
  if (!listener->waitReadable(0, &err, true))
    return 0;
  net::StreamConnection *client = listener->accept(tls);
  if (client == nullptr)
    return 0;
  return HttpConnection::serve(client);
}

bool HttpServerTask::acceptReady(const struct pollfd *fds, net::StreamConnection *const *owners,
                                 const bool *tlsOf, int count) {
  for (int i = 0; i < count; i++)
    if (fds[i].revents & POLLIN) {
      if (!connectionSlots().makeRoom(httpLimits().maxConnections, runtime::tickCount()))
        return false;
      acceptConnection(owners[i], tlsOf[i]);
    }
  return true;
}

uint32_t HttpServerTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgConfigChanged)
    reopen = true;
  return m->code & ~static_cast<uint32_t>(runtime::MsgConfigChanged);
}

void HttpServerTask::run() {
  if (httpPort < 0 && httpsPort < 0)
    return;
  openListeners();
  ConnectionSlots &slots = connectionSlots();
  // Clients wait in the listen queues until a slot is given back or a
  // connection has waited past its grace; meanwhile the listeners are not
  // polled (they stay readable).
  bool queueing = false;
  for (;;) {
    reopen = false;
    struct pollfd fds[2 + 2 * kMaxPairs];
    net::StreamConnection *owners[2 + 2 * kMaxPairs] = {};
    bool tlsOf[2 + 2 * kMaxPairs] = {};
    int count = 0;
    fds[count++] = {messageFd(), POLLIN, 0};
    fds[count++] = {slots.freedFd(), POLLIN, 0};
    for (int pair = 0; pair < listenerCount && !queueing; pair++)
      for (int which = 0; which < 2; which++)
        if (listeners[pair][which] != nullptr && listeners[pair][which]->fd > 0) {
          owners[count] = listeners[pair][which];
          tlsOf[count] = which == 1;
          fds[count++] = {listeners[pair][which]->fd, POLLIN, 0};
        }
    if (poll(fds, static_cast<nfds_t>(count), queueing ? kRoomRetryMs : -1) < 0) {
      if (errno == EINTR)
        continue;
      perror("HTTPD");
      return;
    }
    if (fds[0].revents & POLLIN)
      dispatchMessage();
    if (fds[1].revents & POLLIN) {
      uint64_t freed;
      if (::read(slots.freedFd(), &freed, sizeof freed) < 0) {
        // Drained by an earlier pass.
      }
    }
    queueing = !acceptReady(fds + 2, owners + 2, tlsOf + 2, count - 2);
    if (reopen) {
      closeListeners();
      openListeners();
      queueing = false;
    }
  }
}

} // namespace vym::web
