// DES_crypt is deprecated in OpenSSL 3 but still part of libcrypto and
// independent of providers; it accepts the whole base64 alphabet as salt,
// '+' included, which the C library's crypt() refuses in its DES mode.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "kiv/key_answers.h"

#include <cstring>
#include <openssl/des.h>
#include <openssl/sha.h>

namespace kiv {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char letter(uint32_t index) {
  return kAlphabet[index & 63];
}

} // namespace

std::string cryptSalt(uint32_t n) {
  return {letter(n ^ (n >> 24)), letter((n >> 16) ^ (n >> 8))};
}

std::string cryptAnswer(const std::string &key, uint32_t nonce) {
  std::string salt = cryptSalt(nonce);
  const char *out = DES_crypt(key.c_str(), salt.c_str());
  if (out == nullptr || strlen(out) != 13)
    return "";
  return std::string(out + 2, 11);
}

std::string sha1Prefix(uint32_t n) {
  return {letter(n >> 24), letter(n >> 16), letter(n >> 8), letter(n)};
}

Bytes sha1Answer(const std::string &key, uint32_t nonce) {
  std::string text = sha1Prefix(nonce) + key;
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest.data());
  return digest;
}

Bytes encodeKeyList(KeyKind kind, const std::vector<PortKey> &keys, uint32_t nonce) {
  size_t count = keys.size() > 255 ? 255 : keys.size();
  Bytes out = {'Q', 'E', static_cast<uint8_t>(kind == KeyKind::kCrypt ? 'L' : 'l'),
               static_cast<uint8_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    const PortKey &k = keys[i];
    if (kind == KeyKind::kCrypt) {
      out.push_back(static_cast<uint8_t>(k.port));
      std::string answer = cryptAnswer(k.key, nonce);
      answer.resize(11, '\0');
      out.insert(out.end(), answer.begin(), answer.end());
    } else {
      putBe16(out, k.port);
      Bytes answer = sha1Answer(k.key, nonce);
      out.insert(out.end(), answer.begin(), answer.end());
    }
  }
  return out;
}

} // namespace kiv
