// What other services read of the DHCP client's current lease: when it was
// acknowledged, how long it lasts and the names the server gave with it.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::netsvc {

struct DhcpLeaseInfo {
  // Tick of the DHCPACK that completed the lease (tick clock); 0 before any.
  int64_t startTick = 0;
  // Lease time in seconds: 0 infinite, -1 not known.
  int32_t seconds = -1;
  // The host name (option 12) and domain (option 15) of the lease; "" when
  // the server gave none or no lease is held.
  std::string hostName;
  std::string domain;
};

// The lease as the "Bootp" task last stored it; any thread.
DhcpLeaseInfo dhcpLeaseInfo();

} // namespace vym::netsvc
