// DES_fcrypt, the thread-safe form of the traditional DES crypt, is deprecated
// in OpenSSL 3 but still part of libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "vevevadezi/vym/usbsrv/server/access_control.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/sha.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/board/card_reader.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

// Index 0 to 63 picks a character, so every value passed in is masked to six bits; the 65th byte
// is the terminator.
const char kKeyAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// A key list with more entries than this is rejected outright instead of being searched.
constexpr size_t kMaxKeyEntries = 20;
// The longest key text that goes into a SHA-1 answer.
constexpr size_t kMaxSha1Key = 67;

// Each per-port setting is named as a family prefix followed by the port number, through
// config::indexedName.
std::string portText(const char *family, int port) {
  return config::settings().text(config::indexedName(family, port).c_str());
}

bool portParamExists(const char *family, int port) {
  return config::settings().exists(config::indexedName(family, port).c_str());
}

bool portOn(const char *family, int port) {
  return config::settings().isOn(config::indexedName(family, port).c_str());
}

// The port's key, when access control asks for one.
bool portKey(int port, std::string *key) {
  // A key is used only in the "key" and "keyids" modes, and an empty key value counts as no key.
  std::string mode = portText("kiv_accctrl_", port);
  if (mode != "key" && mode != "keyids")
    return false;
  *key = portText("kiv_keyval_", port);
  return !key->empty();
}

int usbPortCount() {
  return static_cast<int>(config::productInfo().usb_ports_phy);
}

} // namespace

// Fills out with the 13-character crypt text plus its terminator, and returns 0 with out untouched
// when there is no key or the result is not 13 characters.
int portKeyAnswerCrypt(int port, uint32_t n, char out[14]) {
  std::string key;
  if (!portKey(port, &key))
    return 0;
  // Two salt characters come from XORs of the nonce's bytes. For example, n = 0x01020304 gives
  // indices 5 and 1, so the salt is "FB".
  char salt[3] = {kKeyAlphabet[(n ^ (n >> 24)) & 63], kKeyAlphabet[((n >> 16) ^ (n >> 8)) & 63], 0};
  char buf[14] = {};
  // Only the first 8 characters of a key count in a DES crypt.
  const char *answer = DES_fcrypt(key.substr(0, 8).c_str(), salt, buf);
  if (answer == nullptr || strlen(answer) != 13)
    return 0;
  memcpy(out, answer, 14);
  return 1;
}

// The hashed text is four alphabet characters, one from the low six bits of each nonce byte
// (0x01020304 gives "BCDE"), followed by at most 67 key characters.
int portKeyAnswerSha1(int port, uint32_t n, uint8_t out[20]) {
  std::string key;
  if (!portKey(port, &key))
    return 0;
  std::string text;
  text += kKeyAlphabet[(n >> 24) & 63];
  text += kKeyAlphabet[(n >> 16) & 63];
  text += kKeyAlphabet[(n >> 8) & 63];
  text += kKeyAlphabet[n & 63];
  text += key.substr(0, kMaxSha1Key);
  SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), out);
  return 1;
}

// Returns 1 whenever no answer is produced, either because the port asks for no key or because the
// crypt text was not made. A port that does use a key must find a matching entry.
int portKeyAccepted(int port, uint32_t nonce, bool sha1, const KivKeyList &keys) {
  uint8_t expected[20] = {};
  char crypt[14] = {};
  if (sha1 ? !portKeyAnswerSha1(port, nonce, expected) : !portKeyAnswerCrypt(port, nonce, crypt))
    return 1;
  if (keys.count > kMaxKeyEntries)
    return 0;
  // The comparison skips the two salt characters at the front of the crypt text and uses the
  // remaining 11.
  if (!sha1)
    memcpy(expected, crypt + 2, 11);
  size_t size = sha1 ? 20 : 11;
  // Only the first entry for this port decides; later entries for the same port are never looked
  // at. CRYPTO_memcmp takes the same time whatever the position of a difference.
  for (size_t i = 0; i < keys.count; ++i)
    if (keys.entries[i].port == port)
      return CRYPTO_memcmp(keys.entries[i].answer, expected, size) == 0 ? 1 : 0;
  return 0;
}

// The row is 0-based, so its device settings use row + 1, while the list is named by the 1-based
// port.
int checkVendProdIds(int row, int port) {
  if (!isValidRow(row) || port < 1 || port > kMaxBoxPorts)
    return 0;
  config::SettingsSource &s = config::settings();
  std::string vendor = config::indexedName("usb_vendid_", row + 1);
  std::string product = config::indexedName("usb_prodid_", row + 1);
  std::string list = config::indexedName("kiv_vendprodIDs_", port);
  if (!s.exists(vendor.c_str()) || !s.exists(product.c_str()) || !s.exists(list.c_str()))
    return 0;
  // For example, vendor "0403" and product "6001" give "0403:6001". That text, cut to 15
  // characters, must occur anywhere in the port's list, found by a substring search.
  std::string ids = s.text(vendor.c_str()) + ":" + s.text(product.c_str());
  if (ids.size() > 15)
    ids.resize(15);
  return s.text(list.c_str()).find(ids) != std::string::npos ? 1 : 0;
}

int portAllowsDevice(int row, int port) {
  if (!isValidRow(row) || port < 1 || port > kMaxBoxPorts)
    return 0;
  std::string mode = portText("kiv_accctrl_", port);
  // Only the "ids" and "keyids" modes filter by device id; every other mode, including an unset
  // one, allows the device.
  if (mode == "ids" || mode == "keyids")
    return checkVendProdIds(row, port);
  return 1;
}

// A port with no VLAN setting, or a value of 0 or less, is open to every connection.
int vlanAllowsPort(int port, UsbSrvChannel *channel) {
  if (channel == nullptr || channel->connection == nullptr)
    return 0;
  if (!portParamExists("kiv_2vlan_", port))
    return 1;
  long v = config::settings().intValue(config::indexedName("kiv_2vlan_", port).c_str());
  if (v <= 0)
    return 1;
  int vlanId = channel->connection->vlanId;
  // A value within the USB port count names an ip4vlan_id_ setting that must equal the
  // connection's vlanId. When that setting is missing, the expected id is -1.
  if (v <= usbPortCount()) {
    std::string idName = config::indexedName("ip4vlan_id_", static_cast<int>(v));
    long id = config::settings().exists(idName.c_str()) ? config::settings().intValue(idName.c_str()) : -1;
    return vlanId == id ? 1 : 0;
  }
  // A value above the port count admits only connections whose vlanId is -1.
  return vlanId == -1 ? 1 : 0;
}

// The card reader's port is listed only while a memory card is in. Where
// the driver does not answer card detect (every other product) port 1 is
// left alone.
int cardReaderHidesPort(int port) {
  bool present = true;
  // Other ports are never hidden, and neither is the card-reader port when the reader gives no
  // answer.
  if (port != board::kCardReaderPort || !board::readCardReader(&present))
    return 0;
  return present ? 0 : 1;
}

int portRequiresTls(int port) {
  return portOn("kiv_sec_", port) ? 1 : 0;
}

int portPreReset(int port) {
  return portOn("kiv_prereset_", port) ? 1 : 0;
}

// Returns 1 only when the channel's connection carries an SSL object.
int channelIsTls(UsbSrvChannel *channel) {
  return channel != nullptr && channel->connection != nullptr && channel->connection->ssl != nullptr ? 1 : 0;
}

// Ports run from 1 to the physical USB count, capped at kMaxBoxPorts. Ports hidden by the VLAN
// check or with an empty tag are left out, and tags are cut to 32 characters.
std::vector<uint8_t> portTagList(UsbSrvChannel *channel) {
  std::vector<uint8_t> out;
  int ports = usbPortCount();
  for (int port = 1; port <= ports && port <= kMaxBoxPorts; ++port) {
    if (!vlanAllowsPort(port, channel))
      continue;
    std::string tag = portText("kiv_tag_", port);
    if (tag.empty())
      continue;
    if (tag.size() > 32)
      tag.resize(32);
    appendKivPortTag(static_cast<uint8_t>(port), tag.c_str(), out);
  }
  // The end marker is appended even when no port has a tag, so the payload is never empty.
  appendKivPortTagsEnd(out);
  return out;
}

} // namespace vym::usbsrv
