// Random numbers that spread waits out (retransmissions, address probes), so
// that devices started together do not keep sending at the same moments.
// They are no secrets; they come from the same cryptographic source as the
// random texts, which needs no seed.
#pragma once

#include <stdint.h>

namespace vym::text {

// A number from low to high (both included), each equally likely. low when
// high <= low, and the middle of the range when the random source failed.
int64_t randomBetween(int64_t low, int64_t high);

} // namespace vym::text
