// The supplicant's network block: the lines of each authentication and
// encryption setting, in order, and the lines that are never sent.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/wifi/network_block.h"

using namespace vym::netsvc;

namespace {

// "SET <line>" for a SET_NETWORK line, the request text otherwise.
std::vector<std::string> render(const NetworkSettings &s, bool *complete = nullptr) {
  std::vector<std::string> out;
  for (const NetworkStep &step : buildNetworkBlock(s, complete))
    out.push_back((step.setNetwork ? "SET " : "") + step.text);
  return out;
}

NetworkSettings wifi() {
  NetworkSettings s;
  s.isWifi = true;
  s.wifiName = "lab net";
  s.wifiMode = "infra";
  return s;
}

TEST(NetworkBlock, Wpa2PersonalWithAPassphrase) {
  NetworkSettings s = wifi();
  s.wifiEncrypt = "AES2";
  s.wifiPsk = "twenty characters!!!";
  EXPECT_EQ(render(s),
            (std::vector<std::string>{"SET priority 10", "SET key_mgmt WPA-PSK", "SET ssid \"lab net\"",
                                      "SET scan_ssid 1", "SET mode 0", "SET group CCMP", "SET pairwise CCMP",
                                      "SET proto RSN", "SET psk \"twenty characters!!!\"",
                                      "SET phase2 \"auth=\"", "AP_SCAN 1"}));
  // Roaming adds the background scan; a 64-digit key goes unquoted.
  s.wifiRoaming = true;
  s.wifiPsk = std::string(64, 'a');
  std::vector<std::string> lines = render(s);
  EXPECT_EQ(lines[8], "SET psk " + std::string(64, 'a'));
  EXPECT_EQ(lines[10], "SET bgscan \"simple:30:-65:300\"");
  EXPECT_EQ(lines[11], "AP_SCAN 1");
}

TEST(NetworkBlock, CiphersAndProtocolsOfEachWpaSetting) {
  struct Case {
    const char *encrypt, *group, *proto;
  };
  const Case cases[] = {{"Auto", "CCMP TKIP", "WPA RSN"}, {"TKIP", "TKIP", "WPA"},  {"AES", "CCMP", "WPA"},
                        {"AESTKIP", "CCMP TKIP", "WPA"},  {"TKIP2", "TKIP", "RSN"}, {"AES2", "CCMP", "RSN"},
                        {"AESTKIP2", "CCMP TKIP", "RSN"}};
  for (const Case &c : cases) {
    NetworkSettings s = wifi();
    s.wifiEncrypt = c.encrypt;
    std::vector<std::string> lines = render(s);
    EXPECT_EQ(lines[1], "SET key_mgmt WPA-PSK") << c.encrypt;
    EXPECT_EQ(lines[5], std::string("SET group ") + c.group) << c.encrypt;
    EXPECT_EQ(lines[6], std::string("SET pairwise ") + c.group) << c.encrypt;
    EXPECT_EQ(lines[7], std::string("SET proto ") + c.proto) << c.encrypt;
    // With EAP the same ciphers under WPA-EAP.
    s.authTyp = "PEAP";
    lines = render(s);
    EXPECT_EQ(lines[1], "SET key_mgmt WPA-EAP") << c.encrypt;
    EXPECT_EQ(lines[2], "SET eapol_flags 3") << c.encrypt;
  }
}

TEST(NetworkBlock, WepSharedKeysAndTheirIndex) {
  NetworkSettings s = wifi();
  s.wifiEncrypt = "WepShared";
  s.wifiKeys[0] = "0123456789";    // 10 hex digits
  s.wifiKeys[2] = "thirteen char"; // 13 characters: text
  s.wifiKeyId = 3;
  EXPECT_EQ(render(s), (std::vector<std::string>{
                           "SET priority 10", "SET key_mgmt NONE", "SET ssid \"lab net\"", "SET scan_ssid 1",
                           "SET mode 0", "SET wep_key0 0123456789", "SET wep_key2 \"thirteen char\"",
                           "SET wep_tx_keyidx 2", "SET priority 5", "SET auth_alg SHARED",
                           "SET group WEP104 WEP40", "SET phase2 \"auth=\"", "AP_SCAN 1"}));
  // A key id outside 1..4 (the default 0 among them) transmits with key 1.
  for (long id : {0L, 5L, -1L}) {
    s.wifiKeyId = id;
    EXPECT_EQ(render(s)[7], "SET wep_tx_keyidx 0") << id;
  }
  // WEP with 802.1X.
  s.wifiEncrypt = "WepOpen";
  s.authTyp = "MD5";
  std::vector<std::string> lines = render(s);
  EXPECT_EQ(lines[1], "SET key_mgmt IEEE8021X");
  EXPECT_EQ(lines[2], "SET eapol_flags 3");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SET auth_alg SHARED"), 0);
}

TEST(NetworkBlock, AdHocOnAChannel) {
  NetworkSettings s = wifi();
  s.wifiMode = "adhoc";
  s.wifiChannel = 6;
  std::vector<std::string> lines = render(s);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[4], "SET mode 1");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"AP_SCAN 1", "SET frequency 2437", "AP_SCAN 1"}));
  EXPECT_EQ(channelFrequency(0), 2422);
  EXPECT_EQ(channelFrequency(1), 2412);
  EXPECT_EQ(channelFrequency(13), 2472);
  EXPECT_EQ(channelFrequency(14), 2484);
  EXPECT_EQ(channelFrequency(15), 0);
  EXPECT_EQ(frequencyChannel(2484), 14);
  EXPECT_EQ(frequencyChannel(2437), 6);
  EXPECT_EQ(frequencyChannel(5180), 0);
  EXPECT_EQ(frequencyChannel(2413), 0);
}

TEST(NetworkBlock, TheCableWithPeap) {
  NetworkSettings s;
  s.authTyp = "PEAP";
  s.authExtern = "PVER0";
  s.authIntern = "MSCHAP2";
  s.authName = "box";
  s.authPwd = "secret";
  s.authAnoName = "anon";
  s.caCert = "/r/flash/cert_root.pem";
  s.clientCert = "/r/flash/cert_fsrv.pem"; // PEAP sends no client certificate
  EXPECT_EQ(render(s),
            (std::vector<std::string>{"SET priority 10", "SET key_mgmt IEEE8021X", "SET eapol_flags 0",
                                      "SET eap PEAP", "SET identity \"box\"", "SET password \"secret\"",
                                      "SET ca_cert \"/r/flash/cert_root.pem\"", "SET phase1 \"peapver=0\"",
                                      "SET phase2 \"autheap=MSCHAPV2\"", "SET anonymous_identity \"anon\"",
                                      "AP_SCAN 0"}));
}

TEST(NetworkBlock, EapMethodsAndTheirCredentials) {
  NetworkSettings s;
  s.authName = "box";
  s.authPwd = "pw";
  s.caCert = "/ca";
  s.clientCert = "/cert";
  s.privateKey = "/key";
  s.authTyp = "MD5";
  EXPECT_EQ(render(s)[3], "SET eap MD5");
  s.isWifi = true;
  EXPECT_EQ(render(s)[6], "SET eap MD5 LEAP");
  s.isWifi = false;

  s.authTyp = "TLS";
  s.clientCommonName = "box.lab.test";
  std::vector<std::string> lines = render(s);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 9),
            (std::vector<std::string>{"SET eap TLS", "SET identity \"box.lab.test\"", "SET password \"pw\"",
                                      "SET ca_cert \"/ca\"", "SET client_cert \"/cert\"",
                                      "SET private_key \"/key\""}));
  s.clientCommonName.clear();
  EXPECT_EQ(render(s)[4], "SET identity \"box\"");

  s.authTyp = "FAST";
  s.authExtern = "FPROV1";
  s.pacFile = "/r/var/cert_pac";
  lines = render(s);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 9),
            (std::vector<std::string>{"SET eap FAST", "SET pac_file \"/r/var/cert_pac\"",
                                      "SET identity \"box\"", "SET password \"pw\"",
                                      "SET phase1 \"fast_provisioning=2\"", "SET phase2 \"auth=\""}));

  s.authTyp = "TTLS";
  s.authExtern = "---";
  s.authIntern = "ETLS";
  s.authWpaAddon = "fragment_size 1000";
  lines = render(s);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            (std::vector<std::string>{"SET ca_cert2 \"/ca\"", "SET client_cert2 \"/cert\"",
                                      "SET private_key2 \"/key\"", "SET phase2 \"autheap=TLS\"",
                                      "SET fragment_size 1000", "AP_SCAN 0"}));
}

// A text with a line break or another control byte would split the request:
// the block ends before it.
TEST(NetworkBlock, AControlByteEndsTheBlock) {
  NetworkSettings s = wifi();
  s.wifiName = "evil\nSET_NETWORK 0 key_mgmt NONE";
  bool complete = true;
  std::vector<std::string> lines = render(s, &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(lines, (std::vector<std::string>{"SET priority 10", "SET key_mgmt NONE"}));
  s.wifiName = "fine";
  s.authWpaAddon = std::string("a\tb");
  render(s, &complete);
  EXPECT_FALSE(complete);
  s.authWpaAddon = "ok";
  render(s, &complete);
  EXPECT_TRUE(complete);
}

} // namespace
