// "UsbSrvd": the KIV listeners and the USB rescans.
//
// Listener index 0 is the untagged network, 1 to `usb_ports_phy` the port
// VLANs, the next the management VLAN; each index has a plain (`kiv_port`) and
// a TLS (`kiv_sslport`) listener where configured. The task listens only once
// the GPIO device is ready, rebuilds the listeners on a configuration change,
// and rescans the devices when more than 100 ticks passed since the last scan.
// Accepting never waits for a client: a TLS handshake runs in the client's own
// task.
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

// True when another client may be served: at most 2 x `usb_ports_phy` + 1
// client tasks live at a time. At the limit the TLS client that has waited
// longest in its handshake gives way to the newcomer (it is no client being
// served); only when none is left is the newcomer refused.
bool admitUsbClient();
// Starts a client task for an accepted connection (TCP_NODELAY and
// `tcp_maxseg` set); the connection is closed when no task can serve it.
void startUsbClient(net::StreamConnection *connection);

} // namespace vym::usbsrv
