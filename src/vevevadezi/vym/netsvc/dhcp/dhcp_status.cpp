#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"

#include <mutex>

namespace vym::netsvc {

std::atomic<uint32_t> dhcpServer{0};
std::atomic<uint32_t> dhcpAddress{0};
std::atomic<int32_t> dhcpLeaseSeconds{-1};
std::atomic<int64_t> dhcpLeaseTick{0};
std::atomic<int64_t> dhcpRequestTick{0};

namespace {
std::mutex leaseNamesLock;
std::string leaseHostName;
std::string leaseDomain;
} // namespace

void storeDhcpLeaseNames(const std::string &hostName, const std::string &domain) {
  std::lock_guard<std::mutex> hold(leaseNamesLock);
  leaseHostName = hostName;
  leaseDomain = domain;
}

void dhcpLeaseNames(std::string &hostName, std::string &domain) {
  std::lock_guard<std::mutex> hold(leaseNamesLock);
  hostName = leaseHostName;
  domain = leaseDomain;
}

} // namespace vym::netsvc
