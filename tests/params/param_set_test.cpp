// Param::set: what each class accepts, what it stores, and the action it reports
// for each kind of parameter.
#include <ctype.h>
#include <ostream>
#include <string.h>
#include <string>

#include "params_fixture.h"

namespace {

struct SetCase {
  const char *name;
  const char *text;
  int result;         // ParamAction bits set returns
  const char *stored; // file form afterwards
  bool modified;      // mark afterwards
};

// Every case starts from the catalogue defaults.
const SetCase kSetCases[] = {
    // IntParam with limits: refused, accepted per kind, the alnum quirk, overflow.
    {"security", "5", 0, "4", false},                          // 1..4, ApplyNow
    {"security", "3", ParamAction::Changed, "3", true},        //
    {"security", "4", ParamAction::Changed, "4", false},       // unchanged still reports
    {"kiv_heartbeat", "60", ParamAction::Restart, "60", true}, // NeedsRestart
    {"wifi_channel", "5", ParamAction::Reboot, "5", true},     // neither: reboot
    {"wifi_channel", "12ab", ParamAction::Reboot, "12", true},
    {"wifi_channel", "99999999999", 0, "3", false}, // beyond 32 bits
    {"wifi_channel", "-1", 0, "3", false},
    {"wifi_channel", " 5", 0, "3", false}, // only letters and digits
    {"wifi_channel", "5.0", 0, "3", false},
    {"ipv6_plen", "-", ParamAction::Reboot, "0", true}, // "-" alone is the number 0
    // IntParam without limits: anything goes, "abc" is 0, overflow refused.
    {"debugflags", "abc", ParamAction::Changed, "0", true},
    {"debugflags", "-17", ParamAction::Changed, "-17", true},
    {"debugflags", "2147483648", 0, "8404997", false},
    {"life", "7", ParamAction::Changed, "7", true}, // ReadOnly does not stop set
    // Volatile: stored, no action.
    {"button_cnt", "7", 0, "7", true},
    {"usb_slot_3", "5", 0, "5", true},
    {"usb_manu_1", "Maker", 0, "Maker", true},
    // BoolParam: validate ignores case, store does not.
    {"bonjour", "off", ParamAction::Restart, "off", true},
    {"bonjour", "on", ParamAction::Restart, "on", false},
    {"bonjour", "ON", 0, "on", false},
    {"bonjour", "Off", 0, "on", false},
    {"bonjour", "yes", 0, "on", false},
    {"kiv_hid", "off", ParamAction::Changed, "off", true},
    {"wifi", "off", ParamAction::Reboot, "off", true},
    // StringParam: limits, the display code rule, line breaks.
    {"sys_name", "box 1", ParamAction::Restart, "box 1", true},
    {"sys_name", "", ParamAction::Restart, "", false},
    {"sys_name", "a\nb", 0, "", false},
    {"sys_name", "a\rb", 0, "", false},
    {"kiv_tag_1", "123456789012345678901234567890123", 0, "", false}, // 33 > 32
    {"disp_def", "E5", 0, "DS", false},
    {"disp_def", "A7", ParamAction::Changed, "A7", true},
    {"disp_def", "DS", ParamAction::Changed, "DS", false},
    {"disp_def", "E", 0, "DS", false},
    {"disp_def", "ds", 0, "DS", false},
    {"disp_def", "ABC", 0, "DS", false},
    {"usb_prodid_1", "12345678", 0, "", false}, // 0..7
    // The supplicant's extra setting: "name value" only.
    {"auth_wpa_addon", "fragment_size 1200", ParamAction::Reboot, "fragment_size 1200", true},
    {"auth_wpa_addon", "phase1 \"peaplabel=1\"", ParamAction::Reboot, "phase1 \"peaplabel=1\"", true},
    {"auth_wpa_addon", "fragment_size=1400", 0, "", false},
    {"auth_wpa_addon", "fragment_size", 0, "", false},
    {"auth_wpa_addon", "fragment_size  1300", 0, "", false},
    {"auth_wpa_addon", "fragment-size 1200", 0, "", false},
    {"auth_wpa_addon", " 1200", 0, "", false},
    {"auth_wpa_addon", "", ParamAction::Reboot, "", false},
    // Secret: empty passes, "****" keeps the value.
    {"admin_pwd", "", ParamAction::Restart, "", false},
    {"admin_pwd", "short", 0, "", false},
    {"admin_pwd", "long enough", ParamAction::Restart, "long enough", true},
    {"admin_passphrase", "****", ParamAction::Restart, "", false},
    {"wifi_psk", "secret", ParamAction::Reboot, "secret", true},
    // P3List: exact keys only; group rows are not selectable.
    {"language", "de", ParamAction::Changed, "de", true},
    {"language", "DE", 0, "en", false},
    {"language", "en", ParamAction::Changed, "en", false},
    {"wifi_encrypt", "AES2", ParamAction::Reboot, "AES2", true},
    {"ntp_tzone", "optgroup", 0, "CET/CEST (EU)", false},
    {"ntp_tzone", "UTC-6:00", 0, "CET/CEST (EU)", false}, // a group's display text is no key
    {"ntp_tzone", "CST", ParamAction::Restart, "CST", true},
    {"ip_setby", "dhcp", ParamAction::Reboot, "dhcp", true},
    // Addresses: an unchanged value is refused.
    {"ip_addr", "192.0.2.5", ParamAction::Reboot, "192.0.2.5", true},
    {"ip_addr", "0.0.0.0", 0, "0.0.0.0", false},
    {"ip_addr", "192.0.2.256", 0, "0.0.0.0", false},
    {"ip_addr", "192.0.2.5 x", 0, "0.0.0.0", false}, // validate passes, store refuses
    {"ip_addr", "192.0.2", 0, "0.0.0.0", false},
    {"ip_addr", "::1", 0, "0.0.0.0", false},
    {"syslog_ipa", "198.51.100.7", ParamAction::Changed, "198.51.100.7", true},
    {"ip4vlan_addr_1", "192.168.0.0", 0, "192.168.0.0", false},
    {"ipv6_addr", "2001:db8::1", ParamAction::Reboot, "2001:db8::1", true},
    {"ipv6_addr", "::", 0, "::", false},
    {"ipv6_addr", "192.0.2.1", 0, "::", false},
    {"ipv6_gate", "fe80::1", ParamAction::Reboot, "fe80::1", true},
    {"hw_filter_1", "02:00:5E:10:00:01", ParamAction::Reboot, "02:00:5e:10:00:01", true},
    {"hw_filter_1", "00:00:00:00:00:00", 0, "00:00:00:00:00:00", false},
    {"hw_filter_1", "12:34:56", 0, "00:00:00:00:00:00", false}, // set wants six groups
    {"hw_filter_1", "100:0:0:0:0:1", 0, "00:00:00:00:00:00", false},
    {"hw_filter_1", "1:2:3:4:5", 0, "00:00:00:00:00:00", false},
};

// The listing shows a case as its assignment: security = "5".
void PrintTo(const SetCase &c, std::ostream *os) {
  *os << c.name << " = \"";
  for (const char *t = c.text; *t != '\0'; ++t)
    *os << (*t == '\n' ? "\\n" : *t == '\r' ? "\\r" : std::string(1, *t));
  *os << "\"";
}

// A case's name: the parameter and its text, every character that cannot stand
// in a test name spelt out ("wifi_channel_minus1", "sys_name_a_LF_b").
std::string caseName(const ::testing::TestParamInfo<SetCase> &info) {
  std::string name = info.param.name;
  name += "_";
  const std::string text = info.param.text;
  if (text.empty())
    name += "empty";
  for (char c : text) {
    switch (c) {
    case '-':
      name += "minus";
      break;
    case '\n':
      name += "_LF_";
      break;
    case '\r':
      name += "_CR_";
      break;
    case '*':
      name += "star";
      break;
    default:
      name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
  }
  return name;
}

class SetCaseTest : public ParamsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetCaseTest, ResultValueAndMark) {
  const SetCase &c = GetParam();
  Param &p = param(c.name);
  EXPECT_EQ(p.set(c.text), c.result) << c.name << " = \"" << c.text << "\"";
  EXPECT_EQ(p.fileText(), c.stored) << c.name << " = \"" << c.text << "\"";
  EXPECT_EQ(p.isModified(), c.modified) << c.name << " = \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SetCaseTest, ::testing::ValuesIn(kSetCases), caseName);

TEST_F(ParamsTest, SetOnHiddenParameterStoresButReportsNothing) {
  Param &p = param("kiv_sec_5");
  p.setHidden(true);
  EXPECT_EQ(p.set("on"), 0);
  EXPECT_EQ(p.fileText(), "on");
  EXPECT_EQ(table->find("kiv_sec_5"), nullptr);
}

TEST_F(ParamsTest, SetRefusesNullAndEmbeddedNul) {
  Param &p = param("sys_name");
  EXPECT_EQ(p.set(nullptr, -1), 0);
  EXPECT_EQ(p.set(nullptr, 3), 0);
  EXPECT_EQ(p.set("ab\0cd", 5), 0);
  EXPECT_EQ(p.fileText(), "");
  // A length shorter than the text takes only that part.
  EXPECT_EQ(p.set("abcdef", 3), ParamAction::Restart);
  EXPECT_EQ(p.fileText(), "abc");
}

TEST(ParamSetLength, TextsUpTo1024BytesReachValidation) {
  StringParam p("t", "", nullptr, 0);
  std::string longest(1024, 'x');
  EXPECT_EQ(p.set(longest.c_str()), ParamAction::Reboot);
  EXPECT_EQ(p.fileText(), longest);
  std::string tooLong(1025, 'y');
  EXPECT_EQ(p.set(tooLong.c_str()), 0);
  EXPECT_EQ(p.set(tooLong.c_str(), 1025), 0);
  EXPECT_EQ(p.fileText(), longest);
  // The heap copy road (above 64 bytes) and the stack road give the same value.
  std::string mid(65, 'z');
  EXPECT_EQ(p.set(mid.c_str()), ParamAction::Reboot);
  EXPECT_EQ(p.fileText(), mid);
  EXPECT_EQ(p.set("short"), ParamAction::Reboot);
  EXPECT_EQ(p.fileText(), "short");
}

} // namespace
