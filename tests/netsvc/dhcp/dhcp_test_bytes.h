// Byte fixtures of DHCP replies for the codec and client tests.
#pragma once

#include <initializer_list>
#include <stdint.h>
#include <string>
#include <vector>

#include "support/byte_strings.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

namespace dhcptest {

inline constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

// One option: code, length, value.
inline Bytes opt(uint8_t code, const Bytes &value) {
  Bytes out{code, static_cast<uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
inline Bytes word(uint32_t v) {
  Bytes out(4);
  vym::text::putBe32(out.data(), v);
  return out;
}
inline Bytes text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}
constexpr vym::netsvc::MacBytes kMac{0x0e, 0x4d, 0x7a, 0x01, 0x02, 0x03};

// A reply (op 2) to xid for kMac: the fixed part, then the option bytes as
// given (no end option is added).
inline Bytes reply(uint32_t xid, uint32_t yiaddr, const Bytes &options, uint32_t siaddr = 0) {
  Bytes m(vym::netsvc::kDhcpFixedSize, 0);
  m[0] = 2;
  m[1] = 1;
  m[2] = 6;
  vym::text::putBe32(&m[4], xid);
  vym::text::putBe32(&m[16], yiaddr);
  vym::text::putBe32(&m[20], siaddr);
  for (size_t i = 0; i < kMac.size(); ++i)
    m[28 + i] = kMac[i];
  vym::text::putBe32(&m[236], vym::netsvc::kDhcpMagicCookie);
  m.insert(m.end(), options.begin(), options.end());
  return m;
}

// The value of the first option `code` of a message's option area; found
// false when it has none before the end option.
struct Found {
  bool found = false;
  Bytes value;
};
inline Found findOption(const uint8_t *m, size_t len, uint8_t code) {
  size_t pos = vym::netsvc::kDhcpFixedSize;
  while (pos < len && m[pos] != 255) {
    if (m[pos] == 0) {
      ++pos;
      continue;
    }
    if (pos + 2 > len || pos + 2 + m[pos + 1] > len)
      break;
    if (m[pos] == code)
      return {true, Bytes(m + pos + 2, m + pos + 2 + m[pos + 1])};
    pos += 2 + m[pos + 1];
  }
  return {};
}

} // namespace dhcptest
