#include "vevevadezi/vym/netsvc/dhcp_lease_info.h"

#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"

namespace vym::netsvc {

DhcpLeaseInfo dhcpLeaseInfo() {
  DhcpLeaseInfo info;
  info.startTick = dhcpLeaseTick.load();
  info.seconds = dhcpLeaseSeconds.load();
  dhcpLeaseNames(info.hostName, info.domain);
  return info;
}

} // namespace vym::netsvc
