// WPS: the device's PIN, the credential attributes a run delivers and the
// parameters they set, the event that carries them, and the access points
// of a scan.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::netsvc;
using namespace vym::params;

namespace {

// The expected PINs fit the last three bytes read as one number, kept to seven digits, with a
// weighted check digit appended. For example, 0x123456 is 1193046; its digits weighted
// 3,1,3,1,3,1,3 sum to 56, so the check digit is 4 and the PIN is 11930464. 0xFFFFFF is 16777215,
// cut to 6777215, which gives 67772155.
TEST(WpsPin, FromTheLastThreeBytesOfTheMac) {
  struct Case {
    uint8_t mac[6];
    uint32_t pin;
  };
  const Case cases[] = {{{0x00, 0x11, 0x22, 0x00, 0x00, 0x00}, 0},
                        {{0x00, 0x11, 0x22, 0x12, 0x34, 0x56}, 11930464},
                        {{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF}, 67772155},
                        {{0x00, 0x11, 0x22, 0x00, 0x00, 0x01}, 17}};
  for (const Case &c : cases)
    EXPECT_EQ(computeWpsPin(c.mac), c.pin);
}

// Attributes: type and length big-endian, then the value.
std::string attr(uint16_t type, const std::string &value) {
  std::string out;
  out += static_cast<char>(type >> 8);
  out += static_cast<char>(type & 0xff);
  // The length comes from value.size(), so a value with embedded NUL bytes keeps them and counts
  // them.
  out += static_cast<char>(value.size() >> 8);
  out += static_cast<char>(value.size() & 0xff);
  return out + value;
}
std::string u16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
}
// Builds one credential: the SSID, authentication, encryption, optional key index and key each go
// into their own attribute after a leading one. The whole body is wrapped in one outer attribute
// whose length covers all of them.
std::string credential(const std::string &ssid, uint16_t auth, uint16_t encr, const std::string &key,
                       int keyIdx = -1) {
  std::string body =
      attr(0x1026, "\x01") + attr(0x1045, ssid) + attr(0x1003, u16(auth)) + attr(0x100F, u16(encr));
  // A negative keyIdx, the default, leaves the key-index attribute out, as the non-WEP cases do.
  if (keyIdx >= 0)
    body += attr(0x1028, std::string(1, static_cast<char>(keyIdx)));
  body += attr(0x1027, key) + attr(0x1020, "\x02\x00\x00\x00\x00\x01");
  // The outer length is written over the full body, so taking a prefix of this string leaves a
  // length that claims more bytes than remain.
  return attr(0x100E, body);
}
// Produces two lowercase hex digits per byte, high nibble first, so the byte 0x1F becomes "1f".
// Reading through unsigned char keeps bytes above 0x7F from giving a negative index.
std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class WpsCredentialTest : public ::testing::Test {
protected:
  void SetUp() override {
    table = ParamTable::build();
    setParamTable(table.get());
  }
  // setParamTable makes the built table the one credential events write into. TearDown clears it
  // before the unique_ptr frees the table, so no global pointer is left to freed memory.
  void TearDown() override { setParamTable(nullptr); }
  std::string param(const char *name) { return table->find(name)->fileText(); }
  bool event(const std::string &bytes) {
    // Wraps the bytes in the form of a supplicant event line: a priority prefix, the event name
    // and the credential as hex.
    return applyWpsCredentialEvent("<3>WPS-CRED-RECEIVED " + hex(bytes));
  }
  std::unique_ptr<ParamTable> table;
};

TEST_F(WpsCredentialTest, EachAuthenticationSetsItsEncryptionAndKey) {
  // Each credential is applied on top of the previous one, so later checks also show which values
  // a credential leaves alone.
  ASSERT_TRUE(event(credential("home", 0x0020, 0x0008, "wpa2 passphrase")));
  EXPECT_EQ(param("wifi_mode"), "infra");
  EXPECT_EQ(param("wifi_name"), "home");
  EXPECT_EQ(param("wifi_encrypt"), "AESTKIP2");
  EXPECT_EQ(param("wifi_psk"), "wpa2 passphrase");

  ASSERT_TRUE(event(credential("wpa", 0x0002, 0x0004, "another key")));
  EXPECT_EQ(param("wifi_encrypt"), "AESTKIP");
  EXPECT_EQ(param("wifi_psk"), "another key");

  // An open network with an empty key: the encryption switches to "---" while wifi_psk keeps its
  // earlier value.
  ASSERT_TRUE(event(credential("open", 0x0001, 0x0001, "")));
  EXPECT_EQ(param("wifi_encrypt"), "---");
  EXPECT_EQ(param("wifi_psk"), "another key"); // no key in an open network

  // WEP: the key index counts 1 to 4 like wifi_keyid and the key names.
  ASSERT_TRUE(event(credential("wep", 0x0004, 0x0002, "0123456789", 2)));
  EXPECT_EQ(param("wifi_encrypt"), "WepShared");
  EXPECT_EQ(param("wifi_keyid"), "2");
  EXPECT_EQ(param("wifi_wkey2"), "0123456789");
  // Key index 0 is stored as wifi_keyid 1 and fills wifi_wkey1. This authentication value, with
  // the same WEP encryption, gives WepOpen instead of WepShared.
  ASSERT_TRUE(event(credential("wep", 0x0001, 0x0002, "abcde", 0)));
  EXPECT_EQ(param("wifi_encrypt"), "WepOpen");
  EXPECT_EQ(param("wifi_keyid"), "1");
  EXPECT_EQ(param("wifi_wkey1"), "abcde");
}

TEST_F(WpsCredentialTest, HostileOrBrokenCredentialsChangeNothing) {
  // A valid credential goes first, so the final checks can show that none of the refused inputs
  // below overwrote it.
  ASSERT_TRUE(event(credential("home", 0x0020, 0x0008, "wpa2 passphrase")));
  const std::vector<std::string> refused = {
      credential("evil\nwifi_mode = adhoc", 0x0020, 0x0008, "wpa2 passphrase"), // a line break in the SSID
      credential("evil", 0x0020, 0x0008, std::string("key\0with nul", 12)),
      credential("short", 0x0020, 0x0008, "1234567"), // a pre-shared key below 8
      credential(std::string(33, 's'), 0x0020, 0x0008, "wpa2 passphrase"),
      credential("home", 0x0020, 0x0008, "wpa2 passphrase").substr(0, 20), // cut short
  };
  // Each of these must make the event return false; the checks after the loop show the parameters
  // kept their baseline values.
  for (const std::string &bytes : refused)
    EXPECT_FALSE(event(bytes));
  // Hex that is not hex: first a non-digit character, then an odd number of digits that cannot
  // form whole bytes.
  EXPECT_FALSE(applyWpsCredentialEvent("<3>WPS-CRED-RECEIVED 10z0"));
  EXPECT_FALSE(applyWpsCredentialEvent("<3>WPS-CRED-RECEIVED 100"));
  EXPECT_EQ(param("wifi_name"), "home");
  EXPECT_EQ(param("wifi_psk"), "wpa2 passphrase");
}

TEST(ScanResults, BssRepliesInTheSupplicantsForm) {
  // The information elements come before the flags and the SSID.
  std::string reply = "id=3\nbssid=02:00:00:00:01:00\nfreq=2484\nbeacon_int=100\ncapabilities=0x0411\n"
                      "qual=0\nnoise=-92\nlevel=-47\ntsf=0000000000000000\nage=3\nie=" +
                      std::string(1800, 'a') + "\nflags=[WPA2-PSK-CCMP][ESS]\nssid=lab net\n";
  ScanEntry e;
  ASSERT_TRUE(parseBssReply(reply, &e));
  EXPECT_EQ(e.bssid, "02:00:00:00:01:00");
  // A frequency of 2484 MHz gives channel 14, and the 1800 hex digits of ie give 900 bytes.
  EXPECT_EQ(e.channel, 14);
  EXPECT_EQ(e.level, -47);
  EXPECT_EQ(e.capabilities, "0x0411");
  EXPECT_EQ(e.flags, "[WPA2-PSK-CCMP][ESS]");
  EXPECT_EQ(e.ssid, "lab net");
  EXPECT_TRUE(e.hasIe);
  EXPECT_EQ(e.ie.size(), 900u);

  ASSERT_TRUE(parseBssReply("bssid=02:00:00:00:02:00\nfreq=5180\nie=abc\n", &e));
  // The same ScanEntry is reused. Here a 5180 MHz frequency gives channel 0, and hasIe is cleared
  // rather than left over from the first reply.
  EXPECT_EQ(e.channel, 0);
  EXPECT_FALSE(e.hasIe); // an odd number of digits
  // A reply that is empty, or only EOF or FAIL, yields false.
  EXPECT_FALSE(parseBssReply("", &e));
  EXPECT_FALSE(parseBssReply("EOF\n", &e));
  EXPECT_FALSE(parseBssReply("FAIL\n", &e));
}

} // namespace
