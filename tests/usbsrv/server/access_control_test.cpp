// Who sees and takes a device: key answers, id lists, VLAN binding, the card
// reader's port.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/sha.h>

#include "support/case_name.h"
#include "support/usb_server_fixture.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/card_reader.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/usbsrv/server/access_control.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// The crypt answer a client computes: salt from the nonce, characters 3-13.
std::string cryptAnswer(const std::string &key, uint32_t n) {
  const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char salt[3] = {alphabet[(n ^ (n >> 24)) & 63], alphabet[((n >> 16) ^ (n >> 8)) & 63], 0};
  char buf[14];
  return std::string(DES_fcrypt(key.c_str(), salt, buf) + 2, 11);
}

std::string sha1Answer(const std::string &key, uint32_t n) {
  const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = {alphabet[(n >> 24) & 63], alphabet[(n >> 16) & 63], alphabet[(n >> 8) & 63],
                      alphabet[n & 63]};
  text += key;
  uint8_t d[20];
  SHA1(reinterpret_cast<const uint8_t *>(text.data()), text.size(), d);
  return std::string(reinterpret_cast<char *>(d), 20);
}

KivKeyList keyList(bool sha1, const std::vector<std::pair<int, std::string>> &entries) {
  KivKeyList k;
  k.sha1 = sha1;
  for (const auto &e : entries) {
    k.entries[k.count].port = static_cast<uint16_t>(e.first);
    memcpy(k.entries[k.count].answer, e.second.data(), e.second.size());
    ++k.count;
  }
  return k;
}

struct KeyCase {
  const char *name;
  const char *mode;
  const char *key;
  bool sha1;
  // Entries for port 2 (and others) as the client sends them.
  std::vector<std::pair<int, std::string>> entries;
  bool accepted;
};

class KeyTest : public UsbServerTest, public ::testing::WithParamInterface<KeyCase> {};

const uint32_t kNonce = 0x05A3C1F7;

TEST_P(KeyTest, TheFirstEntryOfThePortDecides) {
  const KeyCase &c = GetParam();
  setParam("kiv_accctrl_2", c.mode);
  setParam("kiv_keyval_2", c.key);
  EXPECT_EQ(portKeyAccepted(2, kNonce, c.sha1, keyList(c.sha1, c.entries)), c.accepted ? 1 : 0);
}

// The port's right answer, then others up to `total` entries.
std::vector<std::pair<int, std::string>> entriesInAll(int total) {
  std::vector<std::pair<int, std::string>> v;
  v.push_back({2, cryptAnswer("secret", kNonce)});
  for (int i = 1; i < total; ++i)
    v.push_back({3, "wrongwrong!"});
  return v;
}
std::vector<std::pair<int, std::string>> manyEntries() {
  return entriesInAll(21);
}
std::vector<std::pair<int, std::string>> twentyEntries() {
  return entriesInAll(20);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(
        KeyCase{"NoAccessControl", "---", "secret", false, {}, true},
        KeyCase{"KeyModeWithEmptyKey", "key", "", false, {}, true},
        KeyCase{"CryptRight", "key", "secret", false, {{2, cryptAnswer("secret", kNonce)}}, true},
        KeyCase{"CryptMissingEntry", "key", "secret", false, {{3, cryptAnswer("secret", kNonce)}}, false},
        KeyCase{"CryptWrongFirstEntry",
                "keyids",
                "secret",
                false,
                {{2, cryptAnswer("other", kNonce)}, {2, cryptAnswer("secret", kNonce)}},
                false},
        KeyCase{"CryptOnlyEightCharacters",
                "key",
                "abcdefghXYZ",
                false,
                {{2, cryptAnswer("abcdefghQQQ", kNonce)}},
                true},
        KeyCase{"CryptOtherNonce", "key", "secret", false, {{2, cryptAnswer("secret", kNonce + 1)}}, false},
        KeyCase{"MoreThanTwentyEntries", "key", "secret", false, manyEntries(), false},
        KeyCase{"TwentyEntries", "key", "secret", false, twentyEntries(), true},
        KeyCase{"Sha1Right",
                "key",
                "a longer key of many chars",
                true,
                {{2, sha1Answer("a longer key of many chars", kNonce)}},
                true},
        KeyCase{"Sha1KeyCountsWhole",
                "key",
                "abcdefghXYZ",
                true,
                {{2, sha1Answer("abcdefghQQQ", kNonce)}},
                false}),
    caseName<KeyCase>());

struct IdCase {
  const char *name;
  const char *mode;
  const char *list;
  bool allowed;
};

class IdListTest : public UsbServerTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdListTest, TheDeviceIdsAreASubstringOfTheList) {
  const IdCase &c = GetParam();
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("ID1"), "1.2", &port);
  ASSERT_GE(row, 0);
  setParam("usb_vendid_" + std::to_string(row + 1), "0c4b");
  setParam("usb_prodid_" + std::to_string(row + 1), "ab5e");
  setParam("kiv_accctrl_" + std::to_string(port), c.mode);
  setParam("kiv_vendprodIDs_" + std::to_string(port), c.list);
  EXPECT_EQ(portAllowsDevice(row, port), c.allowed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(IdLists, IdListTest,
                         ::testing::Values(IdCase{"AmongOthers", "ids", "0781:5567,0c4b:ab5e,1234:0001",
                                                  true},
                                           IdCase{"UpperCaseNeverMatches", "ids", "0C4B:AB5E", false},
                                           IdCase{"NotListed", "keyids", "0781:5567", false},
                                           IdCase{"NoIdControl", "key", "", true}),
                         caseName<IdCase>());

// Port 1 is the card reader's only on the card-reader product whose driver
// answers card detect; there its device is hidden while no card is in. On
// another product a driver that answers the request changes nothing.
TEST(CardReaderPort, HiddenOnlyOnTheCardReaderProductWhileNoCardIsIn) {
  struct Case {
    uint32_t product;
    bool answers; // the driver knows card detect
    bool card;
    int port;
    bool reader;
    bool hidden;
  } cases[] = {
      {337, true, false, 1, true, true},    {337, true, true, 1, true, false},
      {337, true, false, 2, false, false},  {337, false, false, 1, false, false},
      {353, true, false, 1, false, false},  {353, false, false, 1, false, false},
      {340, false, false, 1, false, false},
  };
  vym::config::ProductInfo saved = vym::config::productInfo();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << (c.answers ? " answers" : " refuses")
                                    << (c.card ? " card" : " no card") << " port " << c.port);
    vym::config::productInfo().product_id = c.product;
    SimGpio::Board board;
    board.cardDetect = c.answers;
    SimGpio gpio(board);
    gpio.setCardPresent(c.card);
    vym::platform::setGpioDriver(&gpio);
    vym::board::gpioDevice().resetForTesting();
    ASSERT_EQ(vym::board::gpioDevice().open(), 1);
    EXPECT_EQ(vym::board::isCardReaderPort(c.port), c.reader);
    EXPECT_EQ(cardReaderHidesPort(c.port), c.hidden ? 1 : 0);
    vym::board::gpioDevice().resetForTesting();
    vym::platform::setGpioDriver(nullptr);
  }
  vym::config::productInfo() = saved;
}

} // namespace
