#include "vevevadezi/vym/netsvc/linklocal/arp_packet.h"

#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::netsvc {

namespace {
constexpr uint16_t kEthernet = 1;
constexpr uint16_t kIpv4 = 0x0800;
} // namespace

std::optional<ArpPacket> parseArp(const uint8_t *data, size_t len) {
  if (data == nullptr || len < kArpSize || text::getBe16(data) != kEthernet ||
      text::getBe16(data + 2) != kIpv4 || data[4] != 6 || data[5] != 4)
    return std::nullopt;
  ArpPacket p;
  p.op = text::getBe16(data + 6);
  memcpy(p.senderMac.data(), data + 8, 6);
  p.senderIp = text::getBe32(data + 14);
  memcpy(p.targetMac.data(), data + 18, 6);
  p.targetIp = text::getBe32(data + 24);
  return p;
}

std::array<uint8_t, kArpSize> buildArp(const ArpPacket &packet) {
  std::array<uint8_t, kArpSize> out{};
  text::putBe16(out.data(), kEthernet);
  text::putBe16(out.data() + 2, kIpv4);
  out[4] = 6;
  out[5] = 4;
  text::putBe16(out.data() + 6, packet.op);
  memcpy(out.data() + 8, packet.senderMac.data(), 6);
  text::putBe32(out.data() + 14, packet.senderIp);
  memcpy(out.data() + 18, packet.targetMac.data(), 6);
  text::putBe32(out.data() + 24, packet.targetIp);
  return out;
}

ArpPacket arpProbe(const ArpMac &mac, uint32_t address) {
  ArpPacket p;
  p.senderMac = mac;
  p.targetIp = address;
  return p;
}

ArpPacket arpAnnouncement(const ArpMac &mac, uint32_t address) {
  ArpPacket p;
  p.senderMac = mac;
  p.senderIp = address;
  p.targetIp = address;
  return p;
}

} // namespace vym::netsvc
