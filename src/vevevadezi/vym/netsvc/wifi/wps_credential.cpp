// The WPS credential: its attributes (type, length, value; big-endian) and
// the parameters it sets.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {

constexpr uint16_t kAttrCredential = 0x100E;
constexpr uint16_t kAttrSsid = 0x1045;
constexpr uint16_t kAttrAuthType = 0x1003;
constexpr uint16_t kAttrEncrType = 0x100F;
constexpr uint16_t kAttrKeyIndex = 0x1028;
constexpr uint16_t kAttrNetworkKey = 0x1027;
constexpr uint16_t kAttrMac = 0x1020;

constexpr uint16_t kAuthOpen = 0x0001, kAuthWpaPsk = 0x0002, kAuthShared = 0x0004, kAuthWpa = 0x0008,
                   kAuthWpa2 = 0x0010, kAuthWpa2Psk = 0x0020;
constexpr uint16_t kEncrNone = 0x0001, kEncrWep = 0x0002, kEncrTkip = 0x0004, kEncrAes = 0x0008;

// The wifi_encrypt key of a credential; later rules override earlier ones.
const char *encryptionOf(uint16_t auth, uint16_t encr) {
  const char *result = nullptr;
  bool wpaCipher = encr == kEncrTkip || encr == kEncrAes;
  if (encr == kEncrNone)
    result = "---";
  if (auth == kAuthOpen && encr == kEncrWep)
    result = "WepOpen";
  if (auth == kAuthShared && encr == kEncrWep)
    result = "WepShared";
  if ((auth == kAuthWpaPsk || auth == kAuthWpa) && wpaCipher)
    result = "AESTKIP";
  if ((auth == kAuthWpa2 || auth == kAuthWpa2Psk) && wpaCipher)
    result = "AESTKIP2";
  return result;
}

void setParam(params::ParamTable &table, const std::string &name, const std::string &value) {
  if (params::Param *p = table.find(name.c_str()))
    p->set(value.c_str(), static_cast<int>(value.size()));
}

bool parseCredentialAttributes(const uint8_t *data, size_t len, WpsCredential *out) {
  WpsCredential c;
  bool ssid = false;
  size_t pos = 0;
  while (pos + 4 <= len) {
    uint16_t type = text::getBe16(data + pos);
    uint16_t size = text::getBe16(data + pos + 2);
    const uint8_t *value = data + pos + 4;
    if (pos + 4 + size > len)
      return false;
    pos += 4 + size;
    switch (type) {
    case kAttrSsid:
      if (size > 32)
        return false;
      c.ssid.assign(reinterpret_cast<const char *>(value), size);
      ssid = true;
      break;
    case kAttrAuthType:
      if (size == 2)
        c.authType = text::getBe16(value);
      break;
    case kAttrEncrType:
      if (size == 2)
        c.encrType = text::getBe16(value);
      break;
    case kAttrKeyIndex:
      if (size == 1) {
        c.keyIdx = value[0];
        c.hasKeyIdx = true;
      }
      break;
    case kAttrNetworkKey:
      if (size > 64)
        return false;
      c.key.assign(reinterpret_cast<const char *>(value), size);
      break;
    case kAttrMac:
      if (size == 6)
        memcpy(c.mac, value, 6);
      break;
    default:
      break;
    }
  }
  if (pos != len || !ssid)
    return false;
  *out = c;
  return true;
}

} // namespace

bool parseWpsCredential(const uint8_t *data, size_t len, WpsCredential *out) {
  // A Credential attribute with its header: its content is the credential.
  if (len >= 4 && text::getBe16(data) == kAttrCredential && 4u + text::getBe16(data + 2) == len)
    return parseCredentialAttributes(data + 4, len - 4, out);
  return parseCredentialAttributes(data, len, out);
}

bool applyWpsCredential(const WpsCredential &cred) {
  // An access point's bytes go into the one-line-per-parameter file: a
  // control byte there would break or add lines.
  if (text::hasControlCharacter(cred.ssid) || text::hasControlCharacter(cred.key))
    return false;
  bool psk = cred.authType == kAuthWpaPsk || cred.authType == kAuthWpa2Psk;
  if (psk && (cred.key.size() < 8 || cred.key.size() > 64))
    return false;
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return false;
  params::ParamBatch batch;
  setParam(*table, "wifi_mode", "infra");
  setParam(*table, "wifi_name", cred.ssid);
  if (const char *encrypt = encryptionOf(cred.authType, cred.encrType))
    setParam(*table, "wifi_encrypt", encrypt);
  if (cred.encrType == kEncrWep) {
    // The credential's key index counts 1 to 4, as wifi_keyid and the key
    // parameters do; 0 or none means the first key.
    int index = cred.keyIdx >= 1 && cred.keyIdx <= 4 ? cred.keyIdx : 1;
    setParam(*table, "wifi_keyid", std::to_string(index));
    setParam(*table, "wifi_wkey" + std::to_string(index), cred.key);
  }
  if (psk)
    setParam(*table, "wifi_psk", cred.key);
  table->commit();
  return true;
}

bool applyWpsCredentialEvent(const std::string &event) {
  static const char kPrefix[] = "<3>WPS-CRED-RECEIVED ";
  if (event.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0)
    return false;
  std::string hex = event.substr(sizeof(kPrefix) - 1);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' '))
    hex.pop_back();
  if (hex.size() % 2 != 0)
    return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (sscanf(hex.c_str() + i, "%2x", &value) != 1 || !isxdigit(static_cast<unsigned char>(hex[i])) ||
        !isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return false;
    bytes.push_back(static_cast<char>(value));
  }
  WpsCredential cred;
  if (!parseWpsCredential(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &cred))
    return false;
  return applyWpsCredential(cred);
}

} // namespace vym::netsvc
