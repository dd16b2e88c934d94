#include "vevevadezi/vym/core/text/random_text.h"

#include <mutex>
#include <openssl/rand.h>
#include <stdint.h>
#include <string.h>

namespace vym::text {

namespace {
const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlnumCount = 62;
// Bytes at or above 248 = 4 * 62 are drawn again, so that every character is
// equally likely.
constexpr unsigned kAcceptBelow = 248;

std::mutex tanLock;
char tanText[kTanLength + 1] = "KebRo";
} // namespace

bool randomAlnum(char *buf, int n) {
  if (buf == nullptr || n <= 0)
    return n <= 0;
  int filled = 0;
  uint8_t pool[64];
  while (filled < n) {
    if (RAND_bytes(pool, sizeof(pool)) != 1) {
      memset(buf, 0, static_cast<size_t>(n));
      return false;
    }
    for (size_t i = 0; i < sizeof(pool) && filled < n; ++i)
      if (pool[i] < kAcceptBelow)
        buf[filled++] = kAlnum[pool[i] % kAlnumCount];
  }
  OPENSSL_cleanse(pool, sizeof(pool));
  return true;
}

bool makeTan(char *buf) {
  char fresh[kTanLength + 1];
  bool ok = randomAlnum(fresh, kTanLength);
  fresh[ok ? kTanLength : 0] = '\0';
  if (buf != nullptr) {
    memcpy(buf, fresh, sizeof(fresh));
  } else {
    std::lock_guard<std::mutex> guard(tanLock);
    memcpy(tanText, fresh, sizeof(fresh));
  }
  OPENSSL_cleanse(fresh, sizeof(fresh));
  return ok;
}

std::string currentTan() {
  std::lock_guard<std::mutex> guard(tanLock);
  return std::string(tanText);
}

bool tanMatches(const char *text) {
  if (text == nullptr || text[0] == '\0')
    return false;
  std::lock_guard<std::mutex> guard(tanLock);
  size_t tanLength = strlen(tanText);
  size_t textLength = strnlen(text, kTanLength + 1);
  if (tanLength == 0 || textLength != tanLength)
    return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < tanLength; ++i)
    difference |= static_cast<unsigned char>(tanText[i] ^ text[i]);
  return difference == 0;
}

} // namespace vym::text
