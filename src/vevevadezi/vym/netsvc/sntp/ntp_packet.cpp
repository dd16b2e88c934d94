/*
 * Builds the SNTP client request, checks a server's reply by its header bits and the transmit
 * timestamp at bytes 40 to 47, and turns NTP seconds into Unix seconds.
 */
#include "vevevadezi/vym/netsvc/sntp/ntp_packet.h"

#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::netsvc {

namespace {
constexpr uint8_t kRequestFlags = 0x0B; // leap 0, version 1, mode 3
constexpr uint8_t kRequestPoll = 4;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapUnsynchronised = 3;
constexpr uint8_t kMaxStratum = 15;
constexpr size_t kTransmitOffset = 40;
// 2^32 - 2208988800: added modulo 2^32, it turns seconds since 1900 into
// seconds since 1970.
constexpr uint32_t kNtpToUnix = 2085978496u;
} // namespace

void buildSntpRequest(uint8_t out[kNtpPacketSize]) {
  memset(out, 0, kNtpPacketSize);
  out[0] = kRequestFlags;
  out[2] = kRequestPoll;
}

SntpReplyCheck checkSntpReply(const uint8_t *data, size_t len, SntpReply *out) {
  if (data == nullptr || len != kNtpPacketSize)
    return SntpReplyCheck::WrongLength;
  SntpReply reply;
  reply.leap = static_cast<uint8_t>(data[0] >> 6);
  reply.version = static_cast<uint8_t>((data[0] >> 3) & 7);
  reply.mode = static_cast<uint8_t>(data[0] & 7);
  reply.stratum = data[1];
  reply.transmitSeconds = text::getBe32(data + kTransmitOffset);
  reply.transmitFraction = text::getBe32(data + kTransmitOffset + 4);
  // The fields are copied out before any check, so a caller sees them even for a refused reply;
  // the checks run in a fixed order and the first failure is reported.
  if (out != nullptr)
    *out = reply;
  if (reply.mode != kModeServer)
    return SntpReplyCheck::NotFromServer;
  if (reply.leap == kLeapUnsynchronised)
    return SntpReplyCheck::Unsynchronised;
  if (reply.stratum == 0 || reply.stratum > kMaxStratum)
    return SntpReplyCheck::BadStratum;
  if (reply.transmitSeconds == 0 && reply.transmitFraction == 0)
    return SntpReplyCheck::NoTransmitTime;
  return SntpReplyCheck::Ok;
}

int64_t ntpSecondsToUnix(uint32_t ntpSeconds) {
  // Adding modulo 2^32 and then widening maps NTP second 2208988800 to 0 and the next era's second
  // 0 to 2085978496; the uint32_t cast keeps the result within 0..2^32-1.
  return static_cast<int64_t>(static_cast<uint32_t>(ntpSeconds + kNtpToUnix));
}

} // namespace vym::netsvc
