// The checks of what a DHCP or BOOTP reply offers, made before any of it is
// applied or saved: a server may be hostile or simply misconfigured, and a
// value it gives must never take the box off the network.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

namespace vym::netsvc {

// True for an address a host or a server may have: none of 0.0.0.0/8,
// loopback (127/8), link-local (169.254/16), multicast (224/4), reserved
// (240/4) or the limited broadcast.
bool isUsableUnicast(uint32_t address);

// The prefix length of a contiguous mask of 1 to 30 bits (room for a host
// and a gateway); -1 for any other mask.
int maskPrefix(uint32_t mask);

// Why the lease a reply offers cannot be used, as a text for the log; empty
// when it can. Checked: the address, the mask, the gateway (a usable address
// other than ours, on our subnet) and a lease time of 0. keptMask is the mask
// the interface keeps when the reply has none (0: unknown, no subnet checks).
std::string leaseRefusal(const DhcpReply &reply, uint32_t keptMask);

// The text form a.b.c.d of a host-order address.
std::string dottedAddress(uint32_t address);

} // namespace vym::netsvc
