#include "vevevadezi/vym/core/text/random_number.h"

#include <openssl/rand.h>

namespace vym::text {

int64_t randomBetween(int64_t low, int64_t high) {
  if (high <= low)
    return low;
  uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  // Draws at or above the largest multiple of span are drawn again, so that
  // every value is equally likely (span 0: the whole 64-bit range).
  uint64_t limit = span == 0 ? 0 : UINT64_MAX - UINT64_MAX % span;
  for (int tries = 0; tries < 64; ++tries) {
    uint64_t draw = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&draw), sizeof(draw)) != 1)
      break;
    if (span == 0)
      return static_cast<int64_t>(draw);
    if (draw < limit)
      return static_cast<int64_t>(static_cast<uint64_t>(low) + draw % span);
  }
  return static_cast<int64_t>(static_cast<uint64_t>(low) +
                              (static_cast<uint64_t>(high) - static_cast<uint64_t>(low)) / 2);
}

} // namespace vym::text
