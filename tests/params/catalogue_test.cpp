// The catalogue: its figures, rows that are easy to mistype, and invariants that
// catch a slip in a default, a limit or a flag.
#include <map>
#include <set>
#include <string.h>

#include "params_fixture.h"

namespace {

TEST_F(ParamsTest, CatalogueFigures) {
  EXPECT_EQ(table->count(), 785);
  std::map<ParamClass, int> perClass;
  for (int i = 0; i < table->count(); ++i)
    ++perClass[table->at(i)->paramClass()];
  EXPECT_EQ(perClass[ParamClass::Bool], 178);
  EXPECT_EQ(perClass[ParamClass::Int], 128);
  EXPECT_EQ(perClass[ParamClass::String], 347);
  EXPECT_EQ(perClass[ParamClass::List], 53);
  EXPECT_EQ(perClass[ParamClass::Ip4], 69);
  EXPECT_EQ(perClass[ParamClass::Ip6], 2);
  EXPECT_EQ(perClass[ParamClass::Mac], 8);
  EXPECT_EQ(as<P3List>("ntp_tzone").rowCount(), 225);
}

TEST_F(ParamsTest, NamesAreUniqueAndInByteOrder) {
  for (int i = 1; i < table->count(); ++i)
    EXPECT_LT(strcmp(table->at(i - 1)->name(), table->at(i)->name()), 0)
        << table->at(i - 1)->name() << " / " << table->at(i)->name();
  for (int i = 0; i < table->count(); ++i)
    EXPECT_LE(strlen(table->at(i)->name()), 18u) << table->at(i)->name();
  EXPECT_STREQ(table->at(0)->name(), "admin_cipher");
  EXPECT_STREQ(table->at(784)->name(), "wifi_wkey4");
}

TEST_F(ParamsTest, FlagsCarriedByExactlyTheseParameters) {
  std::set<std::string> noSnmp, hashedOrUnbound;
  for (int i = 0; i < table->count(); ++i) {
    const Param *p = table->at(i);
    if (p->hasAnyFlag(ParamFlags::NoSnmp))
      noSnmp.insert(p->name());
    if (p->hasAnyFlag(ParamFlags::Hashed | ParamFlags::IndexedUnbound | ParamFlags::Hidden))
      hashedOrUnbound.insert(p->name());
  }
  EXPECT_EQ(noSnmp, (std::set<std::string>{"cpuLoadPoll", "debugflags", "ip_bootp_addr", "language",
                                           "ntp_update", "tcp_maxseg"}));
  EXPECT_TRUE(hashedOrUnbound.empty());
}

// Defaults must lie within the limits; these are the known exceptions.
TEST_F(ParamsTest, DefaultsLieWithinTheirLimits) {
  const std::set<std::string> exceptions = {"admin_pwd", "any_pwd"};
  for (int i = 0; i < table->count(); ++i) {
    Param *p = table->at(i);
    bool inside = true;
    if (auto *ip = paramAs<IntParam>(p); ip && ip->hasLimits())
      inside = ip->value() >= ip->limits().min && ip->value() <= ip->limits().max;
    if (auto *sp = paramAs<StringParam>(p); sp && sp->hasLimits())
      inside = sp->rawValue().size() >= static_cast<size_t>(sp->limits().min) &&
               sp->rawValue().size() <= static_cast<size_t>(sp->limits().max);
    if (auto *lp = paramAs<P3List>(p))
      inside = lp->hasValue() != 0; // the default key is a row
    EXPECT_EQ(inside, exceptions.count(p->name()) == 0) << p->name();
  }
  // The empty Secret passwords are allowed by validation all the same.
  EXPECT_EQ(param("admin_pwd").validate(""), 1);
}

struct SpotCase {
  const char *name;
  ParamClass cls;
  const char *value; // file form of the default
  bool limited;
  int32_t min, max;
  uint32_t flags;
};

using F = ParamFlags;
const SpotCase kSpots[] = {
    {"debugflags", ParamClass::Int, "8404997", false, 0, 0, F::NoSnmp | F::ApplyNow},
    {"ntp_update", ParamClass::Int, "1024", true, 60, 1024, F::NoSnmp | F::NeedsRestart},
    {"wifi_keyid", ParamClass::Int, "1", true, 1, 4, F::FeatWlan},
    {"pop3_poll", ParamClass::Int, "2", true, 1, 10080, F::FeatMail | F::ApplyNow},
    {"sessKeyTimeout", ParamClass::Int, "600", true, 120, 3600, F::ApplyNow},
    {"kiv_port", ParamClass::Int, "9200", true, 1, 65535, F::NeedsRestart},
    {"kiv_sslport", ParamClass::Int, "9443", true, 1, 65535, F::NeedsRestart},
    {"kiv_2vlan_20", ParamClass::Int, "0", true, 0, 21, F::FeatAccessControl | F::PerPort | F::ApplyNow},
    {"wifi_status", ParamClass::Int, "0", true, 0, 256, F::ReadOnly | F::FeatWlan},
    {"kivPortNumber", ParamClass::Int, "5", false, 0, 0, F::ReadOnly | F::ApplyNow},
    {"relay_eves", ParamClass::Int, "0", false, 0, 0, F::ReadOnly | F::Volatile | F::FeatRelay | F::ApplyNow},
    {"usb_slot_40", ParamClass::Int, "0", true, 0, 20, F::ReadOnly | F::Volatile | F::DeviceSlot},
    {"beepSDc", ParamClass::Bool, "off", true, 0, 1, F::FeatBeeper | F::FeatSdCard | F::ApplyNow},
    {"disp_lnk", ParamClass::Bool, "on", true, 0, 1, F::FeatDisplay | F::FeatPowerLink | F::ApplyNow},
    {"kiv_comp_1", ParamClass::Bool, "on", true, 0, 1, F::FeatCompression | F::PerPort | F::ApplyNow},
    {"smtp_auth", ParamClass::Bool, "off", true, 0, 1, F::FeatMail},
    {"kiv_keyval_20", ParamClass::String, "", true, 0, 65,
     F::Secret | F::FeatAccessControl | F::PerPort | F::ApplyNow},
    {"kiv_vendprodIDs_1", ParamClass::String, "", true, 0, 161,
     F::FeatAccessControl | F::PerPort | F::ApplyNow},
    {"usb_prodid_40", ParamClass::String, "", true, 0, 7, F::ReadOnly | F::Volatile | F::DeviceSlot},
    {"usb_owner_1", ParamClass::String, "-", true, 0, 64, F::ReadOnly | F::Volatile | F::DeviceSlot},
    {"auth_wpa_addon", ParamClass::String, "", true, 0, 256, 0},
    {"snmpv1_community", ParamClass::String, "gobrin", true, 0, 64, F::NeedsRestart},
    {"trapcommu_2", ParamClass::String, "gobrin", true, 0, 64, F::FeatMail | F::NeedsRestart},
    {"wifi_name", ParamClass::String, "QEL", true, 0, 64, F::FeatWlan},
    {"wifi_wkey4", ParamClass::String, "", true, 0, 28, F::Secret | F::FeatWlan},
    {"disp_def", ParamClass::String, "DS", true, 2, 2, F::FeatDisplay | F::ApplyNow},
    {"admin_name", ParamClass::String, "Admin", true, 0, 64, F::NeedsRestart},
    {"any_name", ParamClass::String, "User", true, 0, 64, F::NeedsRestart},
    {"ntp_server", ParamClass::String, "pool.ntp.org", true, 0, 64, F::NeedsRestart},
    {"ip4vlan_addr_17", ParamClass::Ip4, "192.168.0.0", false, 0, 0,
     F::FeatAccessControl | F::PerPort | F::NeedsRestart},
    {"ip4vlan_mask_3", ParamClass::Ip4, "255.255.255.0", false, 0, 0,
     F::FeatAccessControl | F::PerPort | F::NeedsRestart},
    {"ip_bootp_addr", ParamClass::Ip4, "0.0.0.0", false, 0, 0, F::ReadOnly | F::NoSnmp},
    {"trapto_2", ParamClass::Ip4, "0.0.0.0", false, 0, 0, F::FeatMail | F::NeedsRestart},
    {"ipv6_gate", ParamClass::Ip6, "::", false, 0, 0, 0},
    {"hw_filter_8", ParamClass::Mac, "00:00:00:00:00:00", false, 0, 0, 0},
    {"ntp_tzone", ParamClass::List, "CET/CEST (EU)", false, 0, 0, F::SnmpByKey | F::NeedsRestart},
    {"ip_setby", ParamClass::List, "zconf", false, 0, 0, F::ReadOnly},
    {"protection_test", ParamClass::List, "on", false, 0, 0, 0},
    {"kiv_accctrl_11", ParamClass::List, "---", false, 0, 0,
     F::Translate | F::FeatAccessControl | F::PerPort | F::ApplyNow},
    {"relay_ctrl", ParamClass::List, "fix", false, 0, 0, F::FeatRelay | F::ApplyNow},
    {"wifi_mode", ParamClass::List, "adhoc", false, 0, 0, F::FeatWlan},
};

TEST_F(ParamsTest, SpotChecks) {
  for (const SpotCase &c : kSpots) {
    Param &p = param(c.name);
    EXPECT_EQ(p.paramClass(), c.cls) << c.name;
    EXPECT_EQ(p.fileText(), c.value) << c.name;
    EXPECT_EQ(p.flags(), c.flags) << c.name;
    if (auto *ip = paramAs<IntParam>(&p)) {
      EXPECT_EQ(ip->hasLimits(), c.limited) << c.name;
      if (c.limited) {
        EXPECT_EQ(ip->limits().min, c.min) << c.name;
        EXPECT_EQ(ip->limits().max, c.max) << c.name;
      }
    }
    if (auto *sp = paramAs<StringParam>(&p)) {
      EXPECT_TRUE(sp->hasLimits()) << c.name;
      EXPECT_EQ(sp->limits().min, c.min) << c.name;
      EXPECT_EQ(sp->limits().max, c.max) << c.name;
    }
  }
}

struct RowCase {
  const char *name;
  int rows;
  int row;
  const char *key;
  const char *display;
  const char *extra;
};

const RowCase kRows[] = {
    {"relay_eve_udea", 4, 0, "off", "--", ""},
    {"relay_stat_udea", 4, 0, "off", "--", ""},
    {"relay_stat_udis", 4, 0, "off", "---", ""},
    {"relay_eve_sd", 4, 3, "sderr", "cannot be used", ""},
    {"relay_eve_start", 2, 1, "warm", "restarts", ""},
    {"relay_eve_2pwr", 3, 2, "pwron", "established", ""},
    {"language", 10, 6, "jp", "日本語", "jp_JP.UTF-8"},
    {"language", 10, 2, "fr", "Français", "fr_FR.UTF-8"},
    {"language", 10, 8, "zh", "繁體中文", "zh_ZH.UTF-8"},
    {"protection_test", 3, 0, "off", "On", ""},
    {"protection_test", 3, 1, "on", "Off", ""},
    {"wifi_encrypt", 10, 1, "WepOpen", "WEP  (Open System)", ""},
    {"wifi_encrypt", 10, 9, "Auto", "WPA  (Auto)", ""},
    {"auth_extern", 6, 5, "FPROV1", "FASTPROV1", ""},
    {"auth_intern", 6, 3, "MSCHAP2", "MS-CHAPv2", ""},
    {"ip_setby", 9, 3, "ping", "ARP/PING", ""},
    {"ip_setby", 9, 8, "http", "HTTP", ""},
    {"kiv_accctrl_1", 4, 3, "keyids", "port key control/device assignment", ""},
    {"notistat_d", 8, 7, "su", "Sunday", ""},
    {"sslmethod", 4, 3, "tls12", "TLS 1.2", ""},
    {"any_hash", 2, 1, "sha", "SHA", ""},
    {"any_cipher", 3, 2, "des", "DES", ""},
    {"any_rights", 3, 1, "readonly", "Read-only", ""},
    {"protection_level", 3, 2, "protec_all", "Full protection", ""},
    {"ntp_tzone", 225, 0, "optgroup", "UTC-11:00", ""},
    {"ntp_tzone", 225, 3, "WST", "WST", "UTC-11:00"},
};

TEST_F(ParamsTest, ListRows) {
  for (const RowCase &c : kRows) {
    P3List &l = as<P3List>(c.name);
    ASSERT_EQ(l.rowCount(), c.rows) << c.name;
    EXPECT_STREQ(l.rows()[c.row].key, c.key) << c.name << " row " << c.row;
    EXPECT_STREQ(l.rows()[c.row].display, c.display) << c.name << " row " << c.row;
    EXPECT_STREQ(l.rows()[c.row].extra, c.extra) << c.name << " row " << c.row;
  }
}

TEST_F(ParamsTest, ListsOfOneTableShareIt) {
  EXPECT_EQ(as<P3List>("admin_cipher").rows(), as<P3List>("any_cipher").rows());
  EXPECT_EQ(as<P3List>("relay_eve_net").rows(), as<P3List>("relay_stat_net").rows());
  EXPECT_EQ(as<P3List>("kiv_accctrl_1").rows(), as<P3List>("kiv_accctrl_20").rows());
  EXPECT_NE(as<P3List>("relay_eve_udis").rows(), as<P3List>("relay_eve_udea").rows());
}

TEST_F(ParamsTest, EveryTranslatedListIsOneOfTheDisplayTextLists) {
  std::set<std::string> translated;
  for (int i = 0; i < table->count(); ++i) {
    Param *p = table->at(i);
    if (p->hasAnyFlag(ParamFlags::Translate)) {
      EXPECT_EQ(p->paramClass(), ParamClass::List) << p->name();
      std::string name = p->name();
      translated.insert(name.rfind("kiv_accctrl_", 0) == 0 ? "kiv_accctrl_" : name);
    }
  }
  EXPECT_EQ(translated, (std::set<std::string>{
                            "admin_rights",     "any_rights",      "kiv_accctrl_",    "notistat_d",
                            "protection_level", "relay_eve_1pwr",  "relay_eve_2pwr",  "relay_eve_net",
                            "relay_eve_sd",     "relay_eve_start", "relay_eve_uact",  "relay_eve_ucon",
                            "relay_eve_udea",   "relay_eve_udis",  "relay_stat_net",  "relay_stat_uact",
                            "relay_stat_ucon",  "relay_stat_udea", "relay_stat_udis", "sslmethod"}));
}

TEST(CatalogueBuild, EveryBuildIsFreshAndIndependent) {
  std::unique_ptr<ParamTable> a = ParamTable::build();
  std::unique_ptr<ParamTable> b = ParamTable::build();
  ASSERT_NE(a->find("sys_name"), b->find("sys_name"));
  a->find("sys_name")->set("only in a");
  EXPECT_EQ(b->find("sys_name")->fileText(), "");
  // Names of family members belong to each table.
  EXPECT_STREQ(b->find("kiv_sec_", 8, 20)->name(), "kiv_sec_20");
  a.reset();
  EXPECT_STREQ(b->find("kiv_sec_", 8, 20)->name(), "kiv_sec_20");
}

} // namespace
