// Value operations of the classes: run-time writers, the modified mark, text
// forms, masking and translation, the password hash road.
#include <string.h>
#include <thread>

#include "params_fixture.h"

namespace {

// ---- modified mark

TEST_F(ParamsTest, BoolStoreAndReversalLeaveTheMarkClear) {
  BoolParam &b = as<BoolParam>("bonjour"); // on, mark clear
  EXPECT_EQ(b.store("off", -1), 1);
  EXPECT_TRUE(b.isModified());
  EXPECT_EQ(b.store("on", -1), 1);
  EXPECT_FALSE(b.isModified());
}

TEST_F(ParamsTest, IntSetValueAndReversalLeaveTheMarkSet) {
  IntParam &i = as<IntParam>("security"); // 4
  EXPECT_EQ(i.setValue(3), 1);
  EXPECT_EQ(i.setValue(4), 1);
  EXPECT_TRUE(i.isModified());
  EXPECT_EQ(i.setValue(4), 0);
}

TEST_F(ParamsTest, BoolMarkFollowsTheValueAcrossRunTimeWritesAndStores) {
  // A run-time write, its reversal, then a store of the changed value: the value
  // differs from what it was when the mark was clear, so the mark must stay set.
  BoolParam &b = as<BoolParam>("sessKeys"); // off
  b.setValue(1);
  b.setValue(0);
  EXPECT_EQ(b.store("on", -1), 1);
  EXPECT_EQ(b.value(), 1);
  EXPECT_TRUE(b.isModified());
  // Once the mark is taken, the next change starts from the new value.
  EXPECT_TRUE(b.takeModified());
  EXPECT_EQ(b.store("off", -1), 1);
  EXPECT_TRUE(b.isModified());
  EXPECT_EQ(b.store("on", -1), 1);
  EXPECT_FALSE(b.isModified());
}

TEST_F(ParamsTest, ListMarkKeepsAChangeStoredTwice) {
  // The same new key twice in one batch (two file lines, a form and an upload).
  P3List &l = as<P3List>("language"); // en
  EXPECT_EQ(l.store("de", -1), 1);
  EXPECT_EQ(l.store("de", -1), 1);
  EXPECT_TRUE(l.isModified());
  // Going back to the row of the last clear mark clears it.
  EXPECT_EQ(l.store("fr", -1), 1);
  EXPECT_EQ(l.store("en", -1), 1);
  EXPECT_FALSE(l.isModified());
}

TEST_F(ParamsTest, SetCheckedHonoursLimits) {
  IntParam &slot = as<IntParam>("usb_slot_1"); // 0..20
  EXPECT_EQ(slot.setChecked(21), 0);
  EXPECT_EQ(slot.value(), 0);
  EXPECT_EQ(slot.setChecked(20), 1);
  EXPECT_EQ(slot.value(), 20);
  IntParam &features = as<IntParam>("sw_features"); // no limits
  EXPECT_EQ(features.setChecked(0x3eb000), 1);
  EXPECT_EQ(features.value(), 0x3eb000);
}

TEST_F(ParamsTest, IntStoreLengthRules) {
  IntParam &i = as<IntParam>("debugflags");
  EXPECT_EQ(i.store("123456", 3), 1); // first three bytes
  EXPECT_EQ(i.value(), 123);
  std::string digits31(31, '1');
  EXPECT_EQ(i.store(digits31.c_str(), 31), 0);
  EXPECT_EQ(i.store("  -42xyz", -1), 1); // the leading number, as atoi reads it
  EXPECT_EQ(i.value(), -42);
  EXPECT_EQ(i.store("-2147483648", -1), 1);
  EXPECT_EQ(i.value(), INT32_MIN);
  EXPECT_EQ(i.store("-2147483649", -1), 0);
  EXPECT_EQ(i.value(), INT32_MIN);
}

TEST_F(ParamsTest, BoolStoreTakesLowerCaseWithinLength) {
  BoolParam &b = as<BoolParam>("bonjour");
  EXPECT_EQ(b.store("offset", 3), 1);
  EXPECT_EQ(b.value(), 0);
  EXPECT_EQ(b.store("onion", 2), 1);
  EXPECT_EQ(b.value(), 1);
  EXPECT_EQ(b.store("onion", -1), 0);
  EXPECT_EQ(b.store("of", -1), 0);
  EXPECT_STREQ(b.yesNo(), "yes");
  EXPECT_EQ(b.isOn(), 1);
  EXPECT_EQ(b.isOff(), 0);
}

// ---- text forms

struct TextCase {
  const char *name;
  const char *shown; // toText
  const char *file;  // fileText
  int hasValue;
};

const TextCase kDefaultTexts[] = {
    {"debugflags", "8404997", "8404997", 1},
    {"button_cnt", "0", "0", 1},
    {"bonjour", "on", "on", 1},
    {"sessKeys", "off", "off", 1},
    {"snmpv1_community", "gobrin", "gobrin", 1},
    {"sys_name", "", "", 0},
    {"usb_manu_7", "-", "-", 1},
    {"language", "en", "en", 1},
    {"ntp_tzone", "CET/CEST (EU)", "CET/CEST (EU)", 1},
    {"ip_mask", "255.255.255.0", "255.255.255.0", 1},
    {"ip_addr", "0.0.0.0", "0.0.0.0", 0},
    {"ipv6_addr", "::", "::", 0},
    {"hw_filter_8", "00:00:00:00:00:00", "00:00:00:00:00:00", 0},
};

TEST_F(ParamsTest, DefaultTextForms) {
  for (const TextCase &c : kDefaultTexts) {
    Param &p = param(c.name);
    EXPECT_EQ(p.toText(), c.shown) << c.name;
    EXPECT_EQ(p.fileText(), c.file) << c.name;
    EXPECT_EQ(p.hasValue(), c.hasValue) << c.name;
  }
}

TEST_F(ParamsTest, PrintWritesTheFileForm) {
  param("wifi_psk").set("clear text");
  char buf[64] = {};
  FILE *f = fmemopen(buf, sizeof buf - 1, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(param("wifi_psk").print(f), 10);
  EXPECT_EQ(param("ipv6_gate").print(f), 2);
  fclose(f);
  EXPECT_STREQ(buf, "clear text::");
}

TEST_F(ParamsTest, SecretIsMaskedWhereShownButNotInTheFile) {
  StringParam &s = as<StringParam>("smtp_pwd");
  std::string raw;
  EXPECT_EQ(s.toText(), "");
  EXPECT_EQ(s.snmpValue(raw), 1);
  EXPECT_EQ(raw, "");
  ASSERT_EQ(s.store("hunter22", -1), 1);
  EXPECT_EQ(s.toText(), "****");
  EXPECT_EQ(s.fileText(), "hunter22");
  EXPECT_EQ(s.value(), "hunter22");
  EXPECT_EQ(s.snmpValue(raw), 1);
  EXPECT_EQ(raw, "****");
  // Storing the mask back keeps the value.
  s.takeModified();
  EXPECT_EQ(s.store("****", -1), 1);
  EXPECT_EQ(s.fileText(), "hunter22");
  EXPECT_FALSE(s.isModified());
}

// Every password and key the device keeps is masked on each road a value
// leaves by (pages, mails and lists through toText, SNMP through snmpValue)
// and kept in clear only in the file.
TEST_F(ParamsTest, EveryPasswordAndKeyIsMaskedWhereShown) {
  for (const char *name :
       {"admin_pwd", "any_pwd", "admin_passphrase", "any_passphrase", "smtp_pwd", "pop3_pwd", "wifi_psk",
        "kiv_keyval_1", "auth_pwd", "wifi_wkey1", "wifi_wkey2", "wifi_wkey3", "wifi_wkey4"}) {
    SCOPED_TRACE(name);
    StringParam &s = as<StringParam>(name);
    ASSERT_EQ(s.store("hunter22", -1), 1);
    std::string raw;
    EXPECT_EQ(s.toText(), "****");
    EXPECT_EQ(s.snmpValue(raw), 1);
    EXPECT_EQ(raw, "****");
    EXPECT_EQ(s.fileText(), "hunter22");
  }
}

TEST_F(ParamsTest, TranslateAppliesToDisplayTextsOnly) {
  ParamHooks hooks;
  hooks.translate = bracketTranslate;
  setParamHooks(hooks);
  P3List &rights = as<P3List>("admin_rights"); // Translate
  EXPECT_EQ(rights.currentText(), "[Read and write]");
  EXPECT_EQ(rights.toText(), "readwrite");
  EXPECT_EQ(rights.text(1 | P3List::kDisplayColumn), "[Read-only]");
  P3List &wifiMode = as<P3List>("wifi_mode"); // no Translate
  EXPECT_EQ(wifiMode.currentText(), "Ad-Hoc");
  StringParam translated("t", "Hello", nullptr, ParamFlags::Translate);
  EXPECT_EQ(translated.value(), "[Hello]");
  EXPECT_EQ(translated.toText(), "[Hello]");
  EXPECT_EQ(translated.fileText(), "Hello");
}

// ---- Hashed texts

std::string lastHashed;
bool fakeHash(const char *text, std::string *hash) {
  if (strlen(text) > 32)
    return false;
  lastHashed = text;
  *hash = std::string("Tq#") + text;
  return true;
}
bool fakeMatch(const char *text, const char *hash) {
  return std::string("Tq#") + text == hash;
}

TEST(HashedParam, StoresTheHashAndKeepsTheValueWhenHashingFails) {
  ParamHooks hooks;
  hooks.makePasswordHash = fakeHash;
  hooks.matchesPasswordHash = fakeMatch;
  setParamHooks(hooks);
  ParamLimits limits{0, 46};
  StringParam p("pw", "", &limits, ParamFlags::Hashed);
  EXPECT_EQ(p.store("secret", -1), 1);
  EXPECT_EQ(p.fileText(), "Tq#secret");
  EXPECT_EQ(p.toText(), "****");
  p.takeModified();
  // The same password again: unchanged, no new hash.
  lastHashed.clear();
  EXPECT_EQ(p.store("secret", -1), 1);
  EXPECT_EQ(lastHashed, "");
  EXPECT_FALSE(p.isModified());
  // The mask and the stand-in keep the value.
  EXPECT_EQ(p.store("****", -1), 1);
  EXPECT_EQ(p.store(StringParam::kHashStandIn, -1), 1);
  EXPECT_EQ(p.fileText(), "Tq#secret");
  // A text the hash cannot take is refused, and the old hash stays.
  std::string tooLong(33, 'a');
  EXPECT_EQ(p.store(tooLong.c_str(), -1), 0);
  EXPECT_EQ(p.fileText(), "Tq#secret");
  EXPECT_FALSE(p.isModified());
  // Validation compares the length of the hash: 32 characters give 46.
  EXPECT_EQ(p.validate(std::string(32, 'b').c_str()), 1);
  EXPECT_EQ(p.validate(std::string(33, 'b').c_str()), 0);
  EXPECT_EQ(p.validate(""), 1);
  // An empty password clears the value; it has no hash.
  EXPECT_EQ(p.store("", -1), 1);
  EXPECT_EQ(p.fileText(), "");
  EXPECT_TRUE(p.isModified());
  setParamHooks(ParamHooks{});
}

TEST(HashedParam, WithoutAHasherNothingIsStored) {
  setParamHooks(ParamHooks{});
  StringParam p("pw", "", nullptr, ParamFlags::Hashed);
  EXPECT_EQ(p.store("secret", -1), 0);
  EXPECT_EQ(p.fileText(), "");
  EXPECT_FALSE(p.isModified());
}

// ---- addresses

TEST_F(ParamsTest, AddressRunTimeWriters) {
  Ip4Address &ip = as<Ip4Address>("ip_addr");
  vym::net::SockAddress a;
  ASSERT_TRUE(a.initText("169.254.7.9"));
  a.setPort(80);
  EXPECT_EQ(ip.setAddress(a), 1);
  EXPECT_EQ(ip.isLinkLocal(), 1);
  EXPECT_EQ(ip.address().port(), 0); // the port is no part of the value
  EXPECT_EQ(ip.setAddress(a), 0);
  vym::net::SockAddress v6;
  ASSERT_TRUE(v6.initText("2001:db8::7"));
  EXPECT_EQ(ip.setAddress(v6), 0); // another family is refused
  EXPECT_EQ(ip.toText(), "169.254.7.9");

  Ip6Address &gate = as<Ip6Address>("ipv6_gate");
  EXPECT_EQ(gate.setAddress(v6), 1);
  EXPECT_EQ(gate.toText(), "2001:db8::7");
  EXPECT_EQ(gate.isLinkLocal(), 0);
  EXPECT_EQ(gate.setAddress(a), 0);
}

// A netmask whose one bits have gaps is refused on every road (text of a
// form or mail, a run-time write of the DHCP client); an address may hold
// the same bytes.
TEST_F(ParamsTest, NetmaskParametersTakeOnlyContiguousMasks) {
  struct {
    const char *text;
    bool taken;
  } cases[] = {{"255.255.255.0", true},   {"255.255.255.252", true}, {"0.0.0.0", true},
               {"255.255.255.255", true}, {"255.0.255.0", false},    {"255.255.255.253", false},
               {"0.255.255.255", false},  {"254.255.255.0", false}};
  for (const char *name : {"ip_mask", "ip4vlan_mask_1"}) {
    Ip4Address &mask = as<Ip4Address>(name);
    for (auto &c : cases) {
      vym::net::SockAddress a;
      ASSERT_TRUE(a.initText(c.text));
      EXPECT_EQ(mask.validate(c.text), c.taken ? 1 : 0) << name << " " << c.text;
      mask.store("255.255.0.0", -1);
      EXPECT_EQ(mask.store(c.text, -1), c.taken && strcmp(c.text, "255.255.0.0") != 0 ? 1 : 0)
          << name << " " << c.text;
      mask.store("255.255.0.0", -1);
      mask.setAddress(a);
      EXPECT_EQ(mask.toText(), c.taken ? c.text : "255.255.0.0") << name << " " << c.text;
    }
  }
  EXPECT_EQ(as<Ip4Address>("ip_addr").validate("255.0.255.0"), 1);
}

TEST_F(ParamsTest, MacStoreCompletesThreeGroupsWithTheMakersPrefix) {
  MacAddress &mac = as<MacAddress>("hw_filter_2");
  EXPECT_EQ(mac.store("12:34:56", -1), 1);
  EXPECT_EQ(mac.toText(), "0e:4d:7a:12:34:56");
  EXPECT_EQ(mac.store("0e:4d:7a:12:34:56", -1), 0); // unchanged
  EXPECT_EQ(mac.store("1:2:3:4", -1), 0);
  EXPECT_EQ(mac.store("1:2:3:4:5:100", -1), 1); // a group keeps its low 8 bits
  EXPECT_EQ(mac.toText(), "01:02:03:04:05:00");
  EXPECT_EQ(mac.hasValue(), 1);
}

TEST(IpAddressDefaults, BadIp6TextIsReportedAndLeavesTheZeroAddress) {
  ::testing::internal::CaptureStderr();
  Ip6Address p("t6", "not-an-address", 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ERROR: Ip6Address initialization faild with:[not-an-address]!\n");
  EXPECT_EQ(p.toText(), "::");
}

// ---- concurrency: text copies are taken under the parameter's mutex

TEST_F(ParamsTest, ReadersNeverSeeAFreedText) {
  StringParam &s = as<StringParam>("sys_descr");
  const std::string a(60, 'a'), b(61, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i)
      s.store((i & 1) ? a.c_str() : b.c_str(), -1);
  });
  for (int i = 0; i < 20000; ++i) {
    std::string v = s.toText();
    ASSERT_TRUE(v.empty() || v == a || v == b) << v;
  }
  writer.join();
}

} // namespace
