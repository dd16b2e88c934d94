// Which pings make a device with a link-local address take a new one: an
// ICMP echo request sent to this host, to an address it can use.
#pragma once

#include <optional>
#include <stddef.h>
#include <stdint.h>

namespace vym::netsvc {

// True for an address a host may take: not in 0/8, 127/8, 169.254/16, not
// multicast or reserved (224 and up) and not a .255 broadcast. Host order.
bool isAdoptableAddress(uint32_t address);

// The destination of an IPv4 packet (as a packet socket hands it over,
// without its link-layer header) when it is an ICMP echo request with a plain
// 20-byte header to an adoptable address; forThisHost is whether the frame
// was addressed to this host (not our own outgoing one, not another host's
// seen on a promiscuous interface). Host order.
std::optional<uint32_t> adoptableEchoTarget(const uint8_t *packet, size_t len, bool forThisHost);

// Ticks after the device's own DHCP request in which an echo request may be
// a server's check of the address it is about to offer: one reply wait.
constexpr int64_t kDhcpCheckWindow = 500;

// True when an echo request taken by adoptableEchoTarget may be a DHCP
// server's check of an address (RFC 2131 2.2) rather than an administrator's
// ping: it comes from the server the DHCP client last heard (server; 0 for
// none), or it came at now within kDhcpCheckWindow ticks after the client's
// last broadcast request (lastRequest; 0 for none). Such a ping must not
// give the device the address the server is about to offer.
bool mayBeDhcpAddressCheck(const uint8_t *packet, int64_t now, uint32_t server, int64_t lastRequest);

} // namespace vym::netsvc
