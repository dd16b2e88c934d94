// Answers to a port key for the device list: the client proves it knows a
// port's key by sending a value derived from the key and the session nonce
// (the tag of its last hello). Two kinds exist: a DES crypt answer and a
// SHA-1 answer; a key list carries entries of one kind only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/codec.h"

namespace kiv {

// The two salt characters of the crypt answer for a nonce.
std::string cryptSalt(uint32_t nonce);
// The 11 characters after the salt of the traditional DES crypt of the key
// (only its first 8 characters count); "" when the crypt fails.
std::string cryptAnswer(const std::string &key, uint32_t nonce);
// The four characters that precede the key in the SHA-1 answer's text.
std::string sha1Prefix(uint32_t nonce);
// The 20-byte SHA-1 of the prefix and the key.
Bytes sha1Answer(const std::string &key, uint32_t nonce);

struct PortKey {
  uint16_t port = 0;
  std::string key;
};

enum class KeyKind { kCrypt, kSha1 };

// The body of a device-list request: magic "QEL" (crypt) or "QEl" (SHA-1),
// entry count, entries (crypt: port byte + 11 characters; SHA-1: 16-bit port
// + 20 bytes). At most 255 entries are counted.
Bytes encodeKeyList(KeyKind kind, const std::vector<PortKey> &keys, uint32_t nonce);

} // namespace kiv
