// The gratuitous ARP announcement of the device's own IPv4 address: one
// broadcast ARP reply whose sender and target address are both that address,
// so that neighbours update their caches after an address change.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::net {

constexpr size_t kGratuitousArpSize = 42;

// Builds the frame: Ethernet header to ff:ff:ff:ff:ff:ff from `sender`, type
// 0x0806; ARP hardware type 1, protocol 0x0800, lengths 6 and 4, operation 2
// (reply), sender MAC and IP, target MAC ff:ff:ff:ff:ff:ff and target IP = the
// same IP (the IPv4 word of `ip`). Multi-byte fields in network order.
void buildGratuitousArp(const EtherAddress &sender, const SockAddress &ip, uint8_t frame[kGratuitousArpSize]);

// Sends the frame on the interface `ifname` through a link-layer packet socket.
// The sender MAC is the interface's own (`ifaceMac`, read by the interface
// object) or, when that could not be read (null), eth0's. True when all 42
// bytes went out; false after a perror line otherwise (also for a name the
// packet socket cannot carry: more than 13 characters).
bool sendGratuitousArp(const char *ifname, const EtherAddress *ifaceMac, const SockAddress &ip);

} // namespace vym::net
