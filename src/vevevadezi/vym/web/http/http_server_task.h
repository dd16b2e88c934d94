// HttpServerTask ("HTTPD"): the listeners of the web server.
//
// One pair of listeners {HTTP, HTTPS} for the untagged network, with VLANs
// one per USB port VLAN and one for the management VLAN. Accepted sockets go
// to HttpConnection tasks at once; the HTTPS handshake runs there. A
// configuration change reopens every listener.
#pragma once

#include <poll.h>
#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {
class NetInterface;
class StreamConnection;
} // namespace vym::net

namespace vym::web {

class HttpServerTask : public runtime::Task {
public:
  static constexpr int kMaxPairs = 22;

  HttpServerTask(int httpPort, int httpsPort, net::NetInterface *iface);
  ~HttpServerTask() override;

  int openListeners();
  int closeListeners();
  // Accepts one client of the listener and starts its connection task; the
  // task's id, 0 when nothing was accepted or it could not start.
  int acceptConnection(net::StreamConnection *listener, bool tls);
  // Accepts a client of each listener that polled readable (fds, with their
  // listeners and TLS flags), while there is room; false when a client must
  // wait in its listen queue.
  bool acceptReady(const struct pollfd *fds, net::StreamConnection *const *owners, const bool *tlsOf,
                   int count);
  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  // The listener of pair n (0 HTTP, 1 HTTPS); null when not open.
  net::StreamConnection *listener(int pair, int which) const { return listeners[pair][which]; }
  int listenerCount = 0;
  // Opens one listener (net::openTcpListener); tests record the set instead.
  using ListenerOpener = net::StreamConnection *(*)(runtime::Task *owner, int port, net::NetInterface *iface,
                                                    int vlan);
  ListenerOpener openListener;

private:
  int httpPort;
  int httpsPort;
  net::NetInterface *iface;
  bool reopen = false;
  net::StreamConnection *listeners[kMaxPairs][2] = {};
  void openPair(int pair, int vlan);
};

} // namespace vym::web
