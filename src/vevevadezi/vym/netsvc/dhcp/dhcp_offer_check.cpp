#include "vevevadezi/vym/netsvc/dhcp/dhcp_offer_check.h"

#include <stdio.h>

namespace vym::netsvc {

namespace {
// True when the address is the network or the broadcast address of its
// subnet under a usable mask.
bool isSubnetEdge(uint32_t address, uint32_t mask) {
  uint32_t host = address & ~mask;
  return host == 0 || host == ~mask;
}
} // namespace

std::string dottedAddress(uint32_t address) {
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
           address & 0xff);
  return text;
}

bool isUsableUnicast(uint32_t address) {
  uint32_t first = address >> 24;
  if (first == 0 || first == 127 || first >= 224)
    return false;
  return (address >> 16) != 0xa9fe; // 169.254/16
}

int maskPrefix(uint32_t mask) {
  int prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix)) != 0)
    ++prefix;
  uint32_t contiguous = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
  if (mask != contiguous || prefix < 1 || prefix > 30)
    return -1;
  return prefix;
}

std::string leaseRefusal(const DhcpReply &reply, uint32_t keptMask) {
  if (!isUsableUnicast(reply.yiaddr))
    return "address " + dottedAddress(reply.yiaddr) + " unusable";
  if (reply.netmask && maskPrefix(*reply.netmask) < 0)
    return "netmask " + dottedAddress(*reply.netmask) + " unusable";
  if (reply.leaseTime && *reply.leaseTime == 0)
    return "lease time 0";
  uint32_t mask = reply.netmask ? *reply.netmask : keptMask;
  bool subnetKnown = maskPrefix(mask) > 0;
  if (subnetKnown && isSubnetEdge(reply.yiaddr, mask))
    return "address " + dottedAddress(reply.yiaddr) + " is not a host of subnet " + dottedAddress(mask);
  if (!reply.router)
    return std::string();
  uint32_t gateway = *reply.router;
  bool onSubnet = !subnetKnown || ((gateway ^ reply.yiaddr) & mask) == 0;
  if (!isUsableUnicast(gateway) || gateway == reply.yiaddr || !onSubnet ||
      (subnetKnown && isSubnetEdge(gateway, mask)))
    return "gateway " + dottedAddress(gateway) + " unusable for " + dottedAddress(reply.yiaddr);
  return std::string();
}

} // namespace vym::netsvc
