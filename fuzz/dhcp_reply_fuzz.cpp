// DHCP replies from the network: the codec reads the fixed part and the
// options of any datagram without leaving it, and what it reports holds
// together (texts within their limits, a stored text free of control bytes).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <vector>

#include "vevevadezi/vym/netsvc/dhcp/dhcp_lease.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

using namespace vym::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const uint8_t *p = datagram.empty() ? nullptr : datagram.data();
  MacBytes mac{};
  (void)isReplyFor(p, size, mac, 0);
  int type = replyMessageType(p, size);
  DhcpReply reply = parseReply(p, size);
  if (size >= kDhcpFixedSize && reply.type != type)
    abort();
  if (reply.hostName && reply.hostName->size() > 63)
    abort();
  LeaseTimes times = leaseTimesOf(reply, 0);
  if (times.lease > kMaxLeaseSeconds || times.t1 > times.t2 || times.t2 > times.lease)
    abort();
  if (times.lease != 0 && times.t1 == 0)
    abort();
  for (const auto &text : {reply.hostName, reply.domainName}) {
    if (!text)
      continue;
    std::optional<std::string> stored = storableServerText(*text);
    if (stored)
      for (unsigned char c : *stored)
        if (c < 0x20 || c == 0x7f)
          abort();
  }
  return 0;
}
