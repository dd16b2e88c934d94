// The password hash of hashed text parameters: the salt "Tq", then 11
// characters of traditional DES crypt for each block of up to 8 characters of
// the clear text; at most 32 characters of text, so at most 46 of hash.
#pragma once

namespace vym::text {

constexpr int kPasswordHashMaxText = 32;

// The hash of the first len characters of text as a heap text (free with
// free()), or null when len <= 0, len > 32 or the hash could not be made.
char *makePasswordHash(const char *text, int len);

// True when text hashes to hash. An empty or null hash matches only an empty or
// null text; otherwise an empty or null text never matches. len < 0 means strlen.
bool matchesPasswordHash(const char *text, int len, const char *hash);

} // namespace vym::text
