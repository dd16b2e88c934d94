// "UsbSrvdPrcs": one task per accepted KIV connection. It finishes a TLS
// handshake first (so that no handshake ever holds up the listening task),
// then serves the client's requests and the completions of its devices until
// the connection ends, and gives back every device the client held. Its first
// request header must be complete within the header limit from the accept,
// a TLS handshake included; only then does it take a client slot
// (pending_clients.h).
#pragma once

#include <atomic>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::usbsrv {

// Client tasks alive, connections still pending included (pending_clients.h
// tells those apart).
extern std::atomic<int32_t> liveClientTasks;

class UsbClientTask : public runtime::Task {
public:
  // Takes the connection; counts as live from here on.
  explicit UsbClientTask(net::StreamConnection *connection);
  ~UsbClientTask() override;

  void run() override;
  // The hand-over wake-up only ends a wait (the worker's loop drains the
  // inbox); a configuration change is consumed.
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  UsbClient &client() { return client_; }

private:
  net::StreamConnection *connection_;
  UsbClient client_;
};

// The worker: serves the socket channel until it fails, the heartbeat runs
// out or the first request header did not come in time, then releases the
// client's devices. 0.
int usb_srv_thread(UsbSrvChannel *channel);

// The first request header of the channel's connection is complete: true
// when the connection is a client now (or was already), false when it must
// end (every client slot is taken, or it gave way meanwhile).
bool admitFirstRequest(UsbSrvChannel *channel);

} // namespace vym::usbsrv
