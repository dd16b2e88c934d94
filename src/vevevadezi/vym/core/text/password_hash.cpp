#include "vevevadezi/vym/core/text/password_hash.h"

// DES_fcrypt is deprecated in OpenSSL 3 but kept for exactly this use: the
// traditional crypt of stored hashes. It writes into the caller's buffer, so
// concurrent checks never share a result.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <stdlib.h>
#include <string.h>

namespace vym::text {

namespace {
const char kSalt[] = "Tq";
constexpr int kSaltLength = 2;
constexpr int kBlockText = 8;
constexpr int kBlockHash = 11;
// DES_fcrypt writes the salt, 11 characters and a NUL.
constexpr int kCryptResult = 14;

// The 11 hash characters of one block of up to 8 characters.
bool hashBlock(const char *text, int length, char out[kBlockHash]) {
  char block[kBlockText + 1] = {};
  memcpy(block, text, static_cast<size_t>(length));
  char result[kCryptResult] = {};
  bool ok = DES_fcrypt(block, kSalt, result) != nullptr && strlen(result) == kSaltLength + kBlockHash;
  if (ok)
    memcpy(out, result + kSaltLength, kBlockHash);
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(result, sizeof(result));
  return ok;
}
} // namespace

char *makePasswordHash(const char *text, int len) {
  if (text == nullptr || len <= 0 || len > kPasswordHashMaxText)
    return nullptr;
  int blocks = (len + kBlockText - 1) / kBlockText;
  char *hash = static_cast<char *>(malloc(static_cast<size_t>(kSaltLength + kBlockHash * blocks + 1)));
  if (hash == nullptr)
    return nullptr;
  memcpy(hash, kSalt, kSaltLength);
  char *out = hash + kSaltLength;
  for (int start = 0; start < len; start += kBlockText, out += kBlockHash) {
    int length = len - start < kBlockText ? len - start : kBlockText;
    if (!hashBlock(text + start, length, out)) {
      free(hash);
      return nullptr;
    }
  }
  *out = '\0';
  return hash;
}

bool matchesPasswordHash(const char *text, int len, const char *hash) {
  if (text != nullptr && len < 0)
    len = static_cast<int>(strlen(text));
  bool textEmpty = text == nullptr || len <= 0;
  if (hash == nullptr || hash[0] == '\0')
    return textEmpty;
  if (textEmpty)
    return false;

  size_t hashLength = strlen(hash);
  if (hashLength < kSaltLength)
    return false;
  const char *expected = hash + kSaltLength;
  size_t left = hashLength - kSaltLength;
  for (int start = 0; start < len; start += kBlockText) {
    if (left < kBlockHash)
      return false;
    int length = len - start < kBlockText ? len - start : kBlockText;
    char computed[kBlockHash];
    if (!hashBlock(text + start, length, computed))
      return false;
    bool same = CRYPTO_memcmp(computed, expected, kBlockHash) == 0;
    OPENSSL_cleanse(computed, sizeof(computed));
    if (!same)
      return false;
    expected += kBlockHash;
    left -= kBlockHash;
  }
  return left == 0;
}

} // namespace vym::text
