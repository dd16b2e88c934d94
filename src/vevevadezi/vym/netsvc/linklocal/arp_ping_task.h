// "ArpPing": while the device has a link-local address, a ping to its MAC
// with another destination address (a static ARP entry on the administrator's
// computer) makes the device take that address, with its classful netmask.
#pragma once

#include <memory>
#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {
class Connection;
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class ArpPingTask : public runtime::Task {
public:
  explicit ArpPingTask(net::NetInterface *iface);
  ~ArpPingTask() override;

  // MsgAddressChanged reopens the socket; the bit is consumed.
  uint32_t handleMessage(runtime::TaskMessage *m) override;
  // Reads IPv4 packets until one adopts an address or the socket fails.
  void run() override;

private:
  bool openSocket();
  // The destination of an adoptable echo request read within 100 ticks.
  bool readEchoTarget(uint32_t *target);

  net::NetInterface *iface_;
  std::unique_ptr<net::Connection> conn_;
  bool reopen_ = true;
  int64_t lastCheckLog_ = 0;
};

// Takes the address: ip_addr (set by "ping") and its classful ip_mask on the
// interface, then saves the parameter file when that is needed. Only while
// ip_addr is link-local; true when it was taken.
bool adoptPingedAddress(net::NetInterface &iface, uint32_t address);

// Creates and starts "ArpPing" on the interface (20480-byte stack).
bool startArpPingTask(net::NetInterface *iface);

} // namespace vym::netsvc
