// SNTP replies from the network: the check must read only the datagram, and a
// reply it accepts must give a time in its window and hold what it promised
// (server mode, a synchronised stratum, a transmit time).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <vector>

#include "vevevadezi/vym/netsvc/sntp/ntp_packet.h"

using namespace vym::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the datagram's size, so a read past it is caught.
  std::vector<uint8_t> datagram(data, data + size);
  SntpReply reply;
  SntpReplyCheck check = checkSntpReply(datagram.data(), datagram.size(), &reply);
  if (check != SntpReplyCheck::Ok)
    return 0;
  if (size != kNtpPacketSize || reply.mode != 4 || reply.leap == 3 || reply.stratum == 0 ||
      reply.stratum > 15 || (reply.transmitSeconds == 0 && reply.transmitFraction == 0))
    abort();
  int64_t unixSeconds = ntpSecondsToUnix(reply.transmitSeconds);
  if (unixSeconds < 0 || unixSeconds > 0xFFFFFFFFll)
    abort();
  return 0;
}
