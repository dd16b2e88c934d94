// The NTP packet as the SNTP client uses it: the 48-byte request it sends and
// the checks of the server's reply. Pure functions on byte arrays.
//
//   byte 0      leap indicator (2 bits), version (3 bits), mode (3 bits)
//   byte 1      stratum (0: kiss-o'-death / unspecified, 1..15 synchronised)
//   byte 2      poll, byte 3 precision
//   4..39       root delay, root dispersion, reference id, reference,
//               origin and receive timestamps
//   40..43      transmit timestamp, whole seconds since 1900 (big-endian)
//   44..47      transmit timestamp, fraction of a second
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::netsvc {

constexpr size_t kNtpPacketSize = 48;
constexpr uint16_t kNtpPort = 123;

// The request: leap indicator 0, version 1, mode 3 (client), poll 4, every
// other byte zero.
void buildSntpRequest(uint8_t out[kNtpPacketSize]);

struct SntpReply {
  uint8_t leap = 0;
  uint8_t version = 0;
  uint8_t mode = 0;
  uint8_t stratum = 0;
  uint32_t transmitSeconds = 0; // since 1900, era-relative
  uint32_t transmitFraction = 0;
};

enum class SntpReplyCheck {
  Ok,
  WrongLength,    // not exactly 48 bytes
  NotFromServer,  // mode other than 4 (server)
  Unsynchronised, // leap indicator 3: the server's clock is not set
  BadStratum,     // 0 (kiss-o'-death) or above 15
  NoTransmitTime, // transmit timestamp 0
};

// Reads the reply's fields and says whether the clock may be set from it; the
// fields are filled whenever the length is right.
SntpReplyCheck checkSntpReply(const uint8_t *data, size_t len, SntpReply *out);

// Unix seconds of an NTP transmit second. The NTP count wraps in 2036; the
// value is read in the window 1970..2106 (1900-era seconds from 1970 on, the
// next era's below that), so the result is never negative.
int64_t ntpSecondsToUnix(uint32_t ntpSeconds);

} // namespace vym::netsvc
