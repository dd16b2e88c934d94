#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"

namespace vym::netsvc {

std::atomic<uint32_t> dhcpServer{0};
std::atomic<uint32_t> dhcpAddress{0};
std::atomic<int32_t> dhcpLeaseSeconds{-1};
std::atomic<int64_t> dhcpLeaseTick{0};
std::atomic<int64_t> dhcpRequestTick{0};

} // namespace vym::netsvc
