// What other services read of the DHCP client's current lease: when it was
// acknowledged and how long it lasts.
#pragma once

#include <stdint.h>

namespace vym::netsvc {

struct DhcpLeaseInfo {
  // Tick of the DHCPACK that completed the lease (tick clock); 0 before any.
  int64_t startTick = 0;
  // Lease time in seconds: 0 infinite, -1 not known.
  int32_t seconds = -1;
};

// The lease as the "Bootp" task last stored it; any thread.
DhcpLeaseInfo dhcpLeaseInfo();

} // namespace vym::netsvc
