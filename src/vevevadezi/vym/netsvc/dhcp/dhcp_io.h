// What the DHCP client needs of the network and the clock, and of the
// interface it configures. The "Bootp" task gives it the real sockets and
// interface; tests give it recording fakes and drive the time.
#pragma once

#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

namespace vym::netsvc {

class DhcpIo {
public:
  virtual ~DhcpIo() = default;
  // The tick clock (1/100 s).
  virtual int64_t now() = 0;
  // The interface's MAC.
  virtual MacBytes mac() = 0;
  // The broadcast frame on the link layer; false when it could not be sent.
  virtual bool sendBroadcast(const DhcpFrame &frame) = 0;
  // The message as a UDP datagram to server (host order) port 67.
  virtual bool sendUnicast(const DhcpMessage &message, uint32_t server) = 0;
  // One datagram of the reply socket, waiting at most ticks (>= 1) and
  // serving the task's messages meanwhile: 1 with the datagram, 0 when a
  // message ended the wait early, -1 on the time-out or when the socket
  // failed (the wait is over).
  virtual int receive(int64_t ticks, std::vector<uint8_t> &datagram) = 0;
  // Waits ticks (negative: without limit), serving messages; true when a
  // message ended the wait early.
  virtual bool waitTicks(int64_t ticks) = 0;
  // A random number from low to high, both included: the spread of the
  // retransmission waits.
  virtual int64_t randomBetween(int64_t low, int64_t high) = 0;
};

class DhcpHost {
public:
  virtual ~DhcpHost() = default;
  // The interface set-up; each also stores its parameter (ip_addr and
  // ip_setby, ip_mask, ip_gate).
  virtual void applyAddress(uint32_t address, const char *setBy) = 0;
  virtual void applyNetmask(uint32_t mask) = 0;
  virtual void applyGateway(uint32_t gateway) = 0;
  // Takes and applies the next link-local address ("zconf") with its on-link
  // route; returns it.
  virtual uint32_t takeLinkLocalAddress() = 0;
  // Tells every task that the configuration changed (after a saved commit).
  virtual void announceConfigChange() = 0;
};

} // namespace vym::netsvc
