// The check every place that takes an IPv4 netmask makes (forms, SNMP, mail
// commands, the DHCP client, all through the address parameters).
#pragma once

#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::net {

// True for an IPv4 netmask whose one bits are contiguous from the top
// (255.255.255.0, 0.0.0.0); false for 255.0.255.0, which no interface takes,
// and for an IPv6 value.
bool isContiguousNetmask(const SockAddress &mask);

} // namespace vym::net
