// The real side of the DHCP client: its sockets (a link-layer packet socket
// for each broadcast, a UDP socket on port 68 for the replies) and the
// interface it configures.
#pragma once

#include <deque>
#include <memory>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_io.h"

namespace vym::net {
class Connection;
class NetInterface;
} // namespace vym::net
namespace vym::runtime {
class Task;
} // namespace vym::runtime

namespace vym::netsvc {

class LinuxDhcpIo : public DhcpIo {
public:
  LinuxDhcpIo(runtime::Task *owner, net::NetInterface *iface);
  ~LinuxDhcpIo() override;

  // Opens the reply socket when none is open or the interface's address
  // changed since it was opened; false when it cannot be made. What was
  // still queued on the socket it replaces is kept for receive.
  bool openReplySocket();

  int64_t now() override;
  MacBytes mac() override;
  bool sendBroadcast(const DhcpFrame &frame) override;
  bool sendUnicast(const DhcpMessage &message, uint32_t server) override;
  int receive(int64_t ticks, std::vector<uint8_t> &datagram) override;
  bool waitTicks(int64_t ticks) override;
  int64_t randomBetween(int64_t low, int64_t high) override;

private:
  // Moves what conn has queued into queued_ (up to its limit).
  void keepQueued(net::Connection &conn);

  runtime::Task *owner_;
  net::NetInterface *iface_;
  std::unique_ptr<net::Connection> replyConn_;
  net::SockAddress boundAddress_;
  std::deque<std::vector<uint8_t>> queued_;
};

class InterfaceDhcpHost : public DhcpHost {
public:
  explicit InterfaceDhcpHost(net::NetInterface *iface) : iface_(iface) {}
  void applyAddress(uint32_t address, const char *setBy) override;
  void applyNetmask(uint32_t mask) override;
  void applyGateway(uint32_t gateway) override;
  uint32_t takeLinkLocalAddress() override;
  void announceConfigChange() override;

private:
  net::NetInterface *iface_;
};

} // namespace vym::netsvc
