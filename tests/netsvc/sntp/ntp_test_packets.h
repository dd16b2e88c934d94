// NTP replies for the packet and task tests.
#pragma once

#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/netsvc/sntp/ntp_packet.h"

// A reply with the given first two bytes and transmit timestamp.
inline std::vector<uint8_t> ntpReply(uint8_t flags, uint8_t stratum, uint32_t seconds,
                                     uint32_t fraction = 0) {
  std::vector<uint8_t> r(vym::netsvc::kNtpPacketSize, 0);
  r[0] = flags;
  r[1] = stratum;
  for (int i = 0; i < 4; ++i) {
    r[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    r[44 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
  }
  return r;
}
