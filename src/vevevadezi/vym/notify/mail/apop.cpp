/*
 * Finds the APOP time stamp in a POP3 greeting and builds the MD5 digest answer from it and the
 * password.
 */
#include "vevevadezi/vym/notify/mail/apop.h"

#include <openssl/evp.h>

#include "vevevadezi/vym/notify/mail/mail_lines.h"

namespace vym::notify {

bool apopTimeStamp(const std::string &greeting, std::string &stamp) {
  size_t open = greeting.rfind('<');
  if (open == std::string::npos)
    return false;
  size_t close = greeting.find('>', open);
  if (close == std::string::npos)
    return false;
  size_t len = close - open + 1;
  // len includes both brackets: "<1.2@h>" is 7 and refused, so the shortest accepted stamp has 8
  // characters.
  if (len <= 7 || len > kMailLineMax)
    return false;
  stamp = greeting.substr(open, len);
  return true;
}

std::string apopDigest(const std::string &stamp, const std::string &password) {
  std::string input = stamp + password;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(input.data(), input.size(), md, &mdLen, EVP_md5(), nullptr) != 1 || mdLen != 16)
    return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < mdLen; ++i) {
    // High nibble first: byte 0x3f becomes "3f".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

} // namespace vym::notify
