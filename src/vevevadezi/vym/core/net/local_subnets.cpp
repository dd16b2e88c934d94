#include "vevevadezi/vym/core/net/local_subnets.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <string.h>

namespace vym::net {

namespace {
// The name is the device itself or one of its alias labels ("<device>:N").
bool isDeviceOrAlias(const char *name, const char *device) {
  size_t n = strlen(device);
  return strncmp(name, device, n) == 0 && (name[n] == '\0' || name[n] == ':');
}

bool isLinkLocalWord(uint32_t word) {
  SockAddress v4;
  return v4.initIPv4Word(word).isLinkLocal();
}

uint32_t ipv4Of(const struct sockaddr *address) {
  struct sockaddr_in in;
  memcpy(&in, address, sizeof(in));
  return in.sin_addr.s_addr;
}
} // namespace

std::vector<Ipv4Subnet> deviceSubnets(const char *device) {
  std::vector<Ipv4Subnet> out;
  struct ifaddrs *all = nullptr;
  if (device == nullptr || getifaddrs(&all) != 0)
    return out;
  for (const struct ifaddrs *a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET ||
        a->ifa_name == nullptr || !isDeviceOrAlias(a->ifa_name, device))
      continue;
    out.push_back({ipv4Of(a->ifa_addr), ipv4Of(a->ifa_netmask)});
  }
  freeifaddrs(all);
  return out;
}

bool onLocalLink(const SockAddress &source, const std::vector<Ipv4Subnet> &subnets) {
  if (source.isIPv6()) {
    const uint8_t *a = source.ipv6Bytes();
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)
      return true;
  }
  uint32_t word = source.ipv4Word();
  if (word == 0)
    return false;
  if (isLinkLocalWord(word))
    return true;
  bool anyAddress = false, routable = false;
  for (const Ipv4Subnet &s : subnets) {
    if (s.address == 0)
      continue;
    if (((word ^ s.address) & s.netmask) == 0)
      return true;
    anyAddress = true;
    routable = routable || !isLinkLocalWord(s.address);
  }
  return anyAddress && !routable;
}

} // namespace vym::net
