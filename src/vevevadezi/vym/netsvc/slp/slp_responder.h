// The SLP responder task "SLP": answers version 1 service requests for the
// device's service type on UDP 427 (unicast, 224.0.1.22 and 224.0.0.1) with
// one URL that names the device, its address and its software. A request that
// names this device and carries a new address is applied while the device
// still has a link-local address; otherwise it is refused with
// ";x-limited-access" in the URL. Requests naming another device get silence.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/core/net/udp_service.h"
#include "vevevadezi/vym/netsvc/slp/slp_message.h"

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class SlpResponder : public net::UdpService {
public:
  static constexpr int64_t kReceiveTicks = 3000;

  explicit SlpResponder(net::NetInterface *iface);
  void run() override;

  // Answers one request through replyVia (its peer set to the querier): 1
  // answered, 0 not. The request is data[0..length).
  int handleRequest(net::Connection *replyVia, const uint8_t *data, size_t length,
                    const net::SockAddress &local);

private:
  void applyAddress(const SlpQuery &query);

  net::NetInterface *iface;
};

// Creates and starts "SLP" on the interface; false when it could not start.
bool startSlpResponder(net::NetInterface *iface);

} // namespace vym::netsvc
