// "UsbSrvd": the KIV listeners and the USB rescans.
//
// Listener index 0 is the untagged network, 1 to `usb_ports_phy` the port
// VLANs, the next the management VLAN; each index has a plain (`kiv_port`) and
// a TLS (`kiv_sslport`) listener where configured. The task listens only once
// the GPIO device is ready, rebuilds the listeners on a configuration change,
// and rescans the devices when more than 100 ticks passed since the last scan.
// Accepting never waits for a client: a TLS handshake runs in the client's own
// task, and so does the wait for the first request.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::usbsrv {

constexpr int kUsbListenerPairs = 22;

class UsbServerTask : public runtime::Task {
public:
  UsbServerTask();
  ~UsbServerTask() override;

  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  void openListeners();
  void closeListeners();
  void acceptClient(int fd);

private:
  uint8_t reopen_ = 0;
  int listenerCount_ = 1;
  net::StreamConnection *listeners_[kUsbListenerPairs][2] = {};
  runtime::FdWatch watches_[kUsbListenerPairs][2] = {};
};

// Clients served at a time: 2 x `usb_ports_phy` + 1. A connection counts
// once its first request header is complete (pending_clients.h).
int usbClientCap();
// Starts a client task for an accepted connection (TCP_NODELAY and
// `tcp_maxseg` set); the connection is closed at once when every client slot
// is taken by a client, when its address holds its share of the pending
// places (pending_clients.h), or when no task can serve it.
void startUsbClient(net::StreamConnection *connection);

} // namespace vym::usbsrv
