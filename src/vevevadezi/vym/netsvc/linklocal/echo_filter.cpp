#include "vevevadezi/vym/netsvc/linklocal/echo_filter.h"

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::netsvc {

namespace {
constexpr size_t kIpHeader = 20;
constexpr size_t kIcmpHeader = 8;
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kEchoRequest = 8;
} // namespace

bool isAdoptableAddress(uint32_t address) {
  uint32_t first = address >> 24;
  bool linkLocal = (address >> 16) == 0xa9fe;
  return first != 0 && first != 127 && first < 224 && !linkLocal && (address & 0xff) != 255;
}

std::optional<uint32_t> adoptableEchoTarget(const uint8_t *packet, size_t len, bool forThisHost) {
  // IPv4 with a header of five words: the ICMP type is then byte 20.
  if (!forThisHost || packet == nullptr || len <= kIpHeader + kIcmpHeader || packet[0] != 0x45 ||
      packet[9] != kIcmp || packet[kIpHeader] != kEchoRequest)
    return std::nullopt;
  uint32_t destination = text::getBe32(packet + 16);
  if (!isAdoptableAddress(destination))
    return std::nullopt;
  return destination;
}

bool mayBeDhcpAddressCheck(const uint8_t *packet, int64_t now, uint32_t server, int64_t lastRequest) {
  uint32_t source = text::getBe32(packet + 12);
  if (server != 0 && source == server)
    return true;
  return lastRequest > 0 && now >= lastRequest && now - lastRequest <= kDhcpCheckWindow;
}

} // namespace vym::netsvc
