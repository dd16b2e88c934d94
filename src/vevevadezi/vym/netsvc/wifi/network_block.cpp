// The lines of the supplicant's network block, in the order the supplicant
// needs them: key management before the keys, ciphers and protocol after.
#include "vevevadezi/vym/netsvc/wifi/network_block.h"
#include "vevevadezi/vym/core/text/text_utils.h"

#include <stdio.h>
#include <strings.h>

namespace vym::netsvc {

namespace {

bool is(const std::string &value, const char *key) {
  return strcasecmp(value.c_str(), key) == 0;
}

bool isOneOf(const std::string &value, std::initializer_list<const char *> keys) {
  for (const char *k : keys)
    if (is(value, k))
      return true;
  return false;
}

bool isWpa(const std::string &encrypt) {
  return isOneOf(encrypt, {"TKIP", "AES", "TKIP2", "AES2", "AESTKIP", "AESTKIP2", "Auto"});
}

bool isWep(const std::string &encrypt) {
  return isOneOf(encrypt, {"WepOpen", "WepShared"});
}

class Block {
public:
  void set(const std::string &line) { add(true, line); }
  void request(const std::string &text) { add(false, text); }
  // `name "value"`.
  void quoted(const char *name, const std::string &value) { set(std::string(name) + " \"" + value + "\""); }
  // A value given as hex digits when it has `hexLength` characters, else quoted.
  void hexOrQuoted(const std::string &name, const std::string &value, bool hex) {
    if (hex)
      set(name + " " + value);
    else
      quoted(name.c_str(), value);
  }
  std::vector<NetworkStep> steps;
  bool complete = true;

private:
  void add(bool setNetwork, const std::string &text) {
    // A control byte would end the request early or start another one.
    if (!complete || text::hasControlCharacter(text)) {
      complete = false;
      return;
    }
    steps.push_back({setNetwork, text});
  }
};

void keyManagement(Block &b, const NetworkSettings &s) {
  if (s.authTyp == "---") {
    b.set(isWpa(s.wifiEncrypt) ? "key_mgmt WPA-PSK" : "key_mgmt NONE");
    return;
  }
  if (isWpa(s.wifiEncrypt)) {
    b.set("key_mgmt WPA-EAP");
    b.set("eapol_flags 3");
    return;
  }
  b.set("key_mgmt IEEE8021X");
  b.set(isWep(s.wifiEncrypt) ? "eapol_flags 3" : "eapol_flags 0");
}

void wepKeys(Block &b, const NetworkSettings &s) {
  for (int i = 0; i < 4; ++i) {
    const std::string &key = s.wifiKeys[i];
    if (key.empty())
      continue;
    b.hexOrQuoted("wep_key" + std::to_string(i), key, key.size() == 10 || key.size() == 26);
  }
  // The key id is 1..4 (a 0 of older files is refused at load and leaves
  // the default 1); anything outside still means key 1.
  long keyId = s.wifiKeyId >= 1 && s.wifiKeyId <= 4 ? s.wifiKeyId : 1;
  b.set("wep_tx_keyidx " + std::to_string(keyId - 1));
  b.set("priority 5");
}

void ciphersAndProtocol(Block &b, const std::string &e) {
  if (isOneOf(e, {"Auto", "AESTKIP", "AESTKIP2"})) {
    b.set("group CCMP TKIP");
    b.set("pairwise CCMP TKIP");
  } else if (isOneOf(e, {"TKIP", "TKIP2"})) {
    b.set("group TKIP");
    b.set("pairwise TKIP");
  } else if (isOneOf(e, {"AES", "AES2"})) {
    b.set("group CCMP");
    b.set("pairwise CCMP");
  } else if (isWep(e)) {
    b.set("group WEP104 WEP40");
  }
  if (is(e, "Auto"))
    b.set("proto WPA RSN");
  else if (isOneOf(e, {"TKIP", "AES", "AESTKIP"}))
    b.set("proto WPA");
  else if (isOneOf(e, {"TKIP2", "AES2", "AESTKIP2"}))
    b.set("proto RSN");
}

void wifiPart(Block &b, const NetworkSettings &s) {
  keyManagement(b, s);
  b.quoted("ssid", s.wifiName);
  b.set("scan_ssid 1");
  b.set(is(s.wifiMode, "adhoc") ? "mode 1" : "mode 0");
  if (isWep(s.wifiEncrypt))
    wepKeys(b, s);
  if (is(s.wifiEncrypt, "WepShared"))
    b.set("auth_alg SHARED");
  ciphersAndProtocol(b, s.wifiEncrypt);
  if (isWpa(s.wifiEncrypt) && !s.wifiPsk.empty())
    b.hexOrQuoted("psk", s.wifiPsk, s.wifiPsk.size() == 64);
}

void credentials(Block &b, const NetworkSettings &s) {
  bool tls = is(s.authTyp, "TLS");
  if (tls && !s.clientCommonName.empty())
    b.quoted("identity", s.clientCommonName);
  else
    b.quoted("identity", s.authName);
  if (!s.authPwd.empty())
    b.quoted("password", s.authPwd);
  if (!is(s.authTyp, "FAST")) {
    if (!s.caCert.empty())
      b.quoted("ca_cert", s.caCert);
    if (tls && !s.clientCert.empty())
      b.quoted("client_cert", s.clientCert);
    if (tls && !s.privateKey.empty())
      b.quoted("private_key", s.privateKey);
  }
  if (is(s.authIntern, "ETLS")) {
    if (!s.caCert.empty())
      b.quoted("ca_cert2", s.caCert);
    if (!s.clientCert.empty())
      b.quoted("client_cert2", s.clientCert);
    if (!s.privateKey.empty())
      b.quoted("private_key2", s.privateKey);
  }
}

void eapPart(Block &b, const NetworkSettings &s) {
  if (is(s.authTyp, "MD5")) {
    b.set(s.isWifi ? "eap MD5 LEAP" : "eap MD5");
    b.quoted("identity", s.authName);
    b.quoted("password", s.authPwd);
  } else if (s.authTyp != "---") {
    b.set("eap " + s.authTyp);
    if (is(s.authTyp, "FAST"))
      b.quoted("pac_file", s.pacFile);
    credentials(b, s);
  }
  static const char *const phase1[][2] = {{"PLABEL0", "peaplabel=0"},
                                          {"PLABEL1", "peaplabel=1"},
                                          {"PVER0", "peapver=0"},
                                          {"PVER1", "peapver=1"},
                                          {"FPROV1", "fast_provisioning=2"}};
  for (auto &row : phase1)
    if (is(s.authExtern, row[0]))
      b.quoted("phase1", row[1]);
  static const char *const phase2[][2] = {{"PAP", "auth=PAP"},
                                          {"CHAP", "autheap=MSCHAP"},
                                          {"MSCHAP2", "autheap=MSCHAPV2"},
                                          {"EMD5", "autheap=MD5"},
                                          {"ETLS", "autheap=TLS"}};
  const char *second = "auth=";
  for (auto &row : phase2)
    if (is(s.authIntern, row[0]))
      second = row[1];
  b.quoted("phase2", second);
  if (!s.authAnoName.empty())
    b.quoted("anonymous_identity", s.authAnoName);
  if (!s.authWpaAddon.empty())
    b.set(s.authWpaAddon);
}

void scanMode(Block &b, const NetworkSettings &s) {
  if (!s.isWifi) {
    b.request("AP_SCAN 0");
  } else if (is(s.wifiMode, "adhoc")) {
    b.request("AP_SCAN 1");
    b.set("frequency " + std::to_string(channelFrequency(s.wifiChannel)));
    b.request("AP_SCAN 1");
  } else {
    if (s.wifiRoaming)
      b.quoted("bgscan", "simple:30:-65:300");
    b.request("AP_SCAN 1");
  }
}

} // namespace

int channelFrequency(long channel) {
  if (channel == 0)
    channel = 3;
  if (channel >= 1 && channel <= 13)
    return 2412 + 5 * static_cast<int>(channel - 1);
  return channel == 14 ? 2484 : 0;
}

int frequencyChannel(long mhz) {
  if (mhz == 2484)
    return 14;
  if (mhz >= 2412 && mhz <= 2472 && (mhz - 2412) % 5 == 0)
    return static_cast<int>((mhz - 2412) / 5 + 1);
  return 0;
}

std::vector<NetworkStep> buildNetworkBlock(const NetworkSettings &s, bool *complete) {
  Block b;
  b.set("priority 10");
  if (s.isWifi) {
    wifiPart(b, s);
  } else {
    b.set("key_mgmt IEEE8021X");
    b.set("eapol_flags 0");
  }
  eapPart(b, s);
  scanMode(b, s);
  if (complete != nullptr)
    *complete = b.complete;
  return b.steps;
}

} // namespace vym::netsvc
