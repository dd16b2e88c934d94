// ARP for Ethernet and IPv4 (28 bytes after the link-layer header): the
// probes and announcements of a link-local address, and the packets of
// other hosts that may claim it. IPv4 addresses are host-order words.
#pragma once

#include <array>
#include <optional>
#include <stddef.h>
#include <stdint.h>

namespace vym::netsvc {

constexpr size_t kArpSize = 28;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;

using ArpMac = std::array<uint8_t, 6>;

struct ArpPacket {
  uint16_t op = kArpRequest;
  ArpMac senderMac{};
  uint32_t senderIp = 0;
  ArpMac targetMac{};
  uint32_t targetIp = 0;
};

// None for anything but an Ethernet/IPv4 ARP packet of at least 28 bytes.
std::optional<ArpPacket> parseArp(const uint8_t *data, size_t len);
std::array<uint8_t, kArpSize> buildArp(const ArpPacket &packet);

// A probe for an address: who has it? (sender address 0.0.0.0).
ArpPacket arpProbe(const ArpMac &mac, uint32_t address);
// An announcement: this host has it (sender and target address both it).
ArpPacket arpAnnouncement(const ArpMac &mac, uint32_t address);

} // namespace vym::netsvc
