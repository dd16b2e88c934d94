// Whether a datagram's source lies on the link it came in on: on one of the
// receiving device's IPv4 subnets, or a link-local address, which no router
// forwards. Services that answer only their own link (mDNS) drop the rest.
#pragma once

#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::net {

// One address of a device with its netmask, both in network order.
struct Ipv4Subnet {
  uint32_t address = 0;
  uint32_t netmask = 0;
};

// The IPv4 subnets of a device and of its alias labels ("eth0", "eth0:1"),
// as the kernel holds them now; empty when none could be read.
std::vector<Ipv4Subnet> deviceSubnets(const char *device);

// True for an IPv4 source on one of the subnets (also as an IPv4-mapped IPv6
// value), and for a link-local source: 169.254.0.0/16 or fe80::/10. A device
// whose only addresses are link-local takes every IPv4 host on its link as a
// neighbour (it has no subnet to tell them apart, and no router forwards to
// it): there every IPv4 source is on the link.
bool onLocalLink(const SockAddress &source, const std::vector<Ipv4Subnet> &subnets);

} // namespace vym::net
