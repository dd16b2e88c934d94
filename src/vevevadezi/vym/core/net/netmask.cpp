/*
 * Inverts the mask to get its host bits; when those bits are contiguous, adding one to them leaves
 * no bit in common.
 */
#include "vevevadezi/vym/core/net/netmask.h"

#include <arpa/inet.h>

namespace vym::net {

bool isContiguousNetmask(const SockAddress &mask) {
  if (mask.family() != AF_INET)
    return false;
  uint32_t hostBits = ~ntohl(mask.ipv4Word());
  return (hostBits & (hostBits + 1)) == 0;
}

} // namespace vym::net
