// SLP service requests from the network: decoding must read only the
// datagram; an accepted predicate is within its limit, an address that
// survives the checks is a usable host address, and the reply written for
// the request has the length it claims.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/slp/slp_message.h"

using namespace vym::netsvc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> datagram(data, data + size);
  std::string predicate;
  if (!decodeSlpServiceRequest(datagram.data(), datagram.size(), &predicate))
    return 0;
  if (predicate.size() > kSlpMaxPredicate)
    abort();
  SlpQuery query;
  if (!parseSlpPredicate(predicate, &query))
    return 0;
  dropUnusableAddress(&query);
  if (query.hasAddress) {
    uint32_t host = ntohl(query.address);
    if ((host >> 24) == 0 || (host >> 24) == 127 || host >= 0xE0000000u)
      abort();
  }
  SlpDecision d = decideSlpRequest(query, "BOX-1", htonl(0xA9FE0304));
  if (d.changeAddress && d.limitedAccess)
    abort();
  std::vector<uint8_t> reply(2048);
  size_t n =
      encodeSlpServiceReply(datagram.data(), "service:x-qelps://192.0.2.10", reply.data(), reply.size());
  if (n != 0 && (reply[2] << 8 | reply[3]) != static_cast<int>(n))
    abort();
  return 0;
}
