#include "vevevadezi/vym/snmp/mib_table.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string.h>

#include "support/case_name.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::snmp;
using vym::params::ParamTable;

namespace {

std::vector<uint32_t> parse(const std::string &text) {
  std::vector<uint32_t> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t dot = text.find('.', pos);
    out.push_back(static_cast<uint32_t>(std::stoul(text.substr(pos, dot - pos))));
    pos = dot == std::string::npos ? text.size() : dot + 1;
  }
  return out;
}

// The parameters that have no object: exact keys, and families by prefix.
const char *const kNoObject[] = {
    "autoSync",       "cpuLoadPoll",  "debugflags",   "disp_lnk",      "disp_pwr",     "disp_sdc",
    "ip_bootp_addr",  "life",         "notistat_d",   "notistat_h",    "notistat_tm",  "ntp_update",
    "sessKeyTimeout", "sessKeyTimer", "sessKeyUList", "sessKeys",      "syslog",       "syslog_ipa",
    "syslog_upo",     "tcp_maxseg",   "trap_lnk",     "trap_pwr",      "trap_sdinout", "trap_sdunusable",
    "trapact",        "trapdev",      "trappup",      "kiv_heartbeat", "beepLnk"};
const char *const kNoObjectFamilies[] = {"mailto_",    "noti_act_",  "noti_dev_",     "noti_lnk_",
                                         "noti_pup_",  "noti_pwr_",  "noti_sdinout_", "noti_sdunusable_",
                                         "noti_stat_", "trapcommu_", "trapto_",       "kiv_prereset_"};

bool hasNoObject(const std::string &key) {
  for (const char *k : kNoObject)
    if (key == k)
      return true;
  for (const char *f : kNoObjectFamilies) {
    size_t n = strlen(f);
    if (key.compare(0, n, f) == 0 && key.size() > n && isdigit(static_cast<unsigned char>(key[n])))
      return true;
  }
  return false;
}

} // namespace

TEST(MibTable, RecordsAreSortedAndUniqueScalars) {
  const std::vector<MibRecord> &all = mibRecords();
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].oid.back(), 0u) << oidText(all[i].oid);
    if (i > 0) {
      EXPECT_LT(all[i - 1].oid, all[i].oid) << oidText(all[i].oid);
    }
  }
}

// Every parameter of the catalogue has exactly one object, except those that
// are documented to have none; every object's key is a parameter.
TEST(MibTable, CoversTheCatalogue) {
  std::unique_ptr<ParamTable> table = ParamTable::build();
  std::map<std::string, int> objects;
  for (const MibRecord &r : mibRecords()) {
    if (r.kind != MibKind::Param)
      continue;
    objects[r.key]++;
    EXPECT_NE(table->findIncludingHidden(r.key.c_str()), nullptr) << r.key << " at " << oidText(r.oid);
  }
  for (int i = 0; i < table->count(); ++i) {
    std::string key = table->at(i)->name();
    if (hasNoObject(key)) {
      EXPECT_EQ(objects.count(key), 0u) << key;
    } else {
      EXPECT_EQ(objects[key], 1) << key;
    }
  }
}

struct OidCase {
  const char *oid;
  MibKind kind;
  const char *key;
  int32_t value;
};

class MibTableOid : public ::testing::TestWithParam<OidCase> {};

TEST_P(MibTableOid, FindsTheRecord) {
  std::vector<uint32_t> oid = parse(GetParam().oid);
  const MibRecord *r = findMibRecord(oid.data(), oid.size());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, GetParam().kind);
  if (GetParam().kind == MibKind::Param) {
    EXPECT_EQ(r->key, GetParam().key);
  } else {
    EXPECT_EQ(r->value, GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, MibTableOid,
    ::testing::Values(
        OidCase{"2.4.1.0", MibKind::Param, "ip_addr", 0},
        OidCase{"2.50.2.1.2.3.0", MibKind::Param, "kiv_sec_3", 0},
        OidCase{"2.50.2.1.27.40.0", MibKind::Param, "usb_slot_40", 0},
        OidCase{"2.43.2.1.6.20.0", MibKind::Param, "ip4vlan_gate_20", 0},
        OidCase{"2.6.21.1.10.1.0", MibKind::Param, "bonjour_name", 0},
        OidCase{"2.50.13.0", MibKind::Param, "beepPwr", 0},
        OidCase{"2.50.1.0", MibKind::Param, "kivPortNumber", 0},
        OidCase{"2.50.1.1.0", MibKind::Constant, "", 20}, OidCase{"2.40.10.1.0", MibKind::Constant, "", 8},
        OidCase{"2.50.2.1.1.5.0", MibKind::Constant, "", 5},
        OidCase{"2.43.2.1.1.20.0", MibKind::Constant, "", 20},
        OidCase{"1.1.0", MibKind::Identity, "", static_cast<int32_t>(MibIdentity::Text)},
        OidCase{"2.1.3.0", MibKind::Identity, "", static_cast<int32_t>(MibIdentity::MacAddress)},
        OidCase{"2.8.1.0", MibKind::Identity, "", static_cast<int32_t>(MibIdentity::DeviceReset)}),
    [](const ::testing::TestParamInfo<OidCase> &info) {
      return readableCaseName(info.index, info.param.oid);
    });

TEST(MibTable, NamesWithoutTheInstanceOrBeyondTheTableFindNothing) {
  for (const char *text : {"2.4.1", "2.4.1.1", "2.50.2.1.2.21.0", "2.50.2.1.7.1.0", "2.50.14.0.0"}) {
    std::vector<uint32_t> oid = parse(text);
    EXPECT_EQ(findMibRecord(oid.data(), oid.size()), nullptr) << text;
  }
}

struct NextCase {
  const char *from;
  const char *next;
};

class MibTableNext : public ::testing::TestWithParam<NextCase> {};

TEST_P(MibTableNext, FindsTheFollowingRecord) {
  std::vector<uint32_t> from = parse(GetParam().from);
  size_t i = firstMibRecordAfter(from.data(), from.size());
  ASSERT_LT(i, mibRecords().size());
  EXPECT_EQ(oidText(mibRecords()[i].oid), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Names, MibTableNext,
                         ::testing::Values(NextCase{"", "1.1.0"}, NextCase{"1.1.0", "2.1.1.0"},
                                           NextCase{"2.4.1", "2.4.1.0"}, NextCase{"2.4.1.0", "2.4.2.0"},
                                           NextCase{"2.50.1.0", "2.50.1.1.0"},
                                           NextCase{"2.50.2.1.2.2.0", "2.50.2.1.2.3.0"},
                                           NextCase{"2.50.2.1.2.20.0", "2.50.2.1.3.1.0"},
                                           NextCase{"2.50.2.1.11.20.0", "2.50.2.1.21.1.0"}),
                         [](const ::testing::TestParamInfo<NextCase> &info) {
                           return readableCaseName(info.index, info.param.from);
                         });

TEST(MibTable, NothingFollowsTheLastRecord) {
  std::vector<uint32_t> last = mibRecords().back().oid;
  EXPECT_EQ(firstMibRecordAfter(last.data(), last.size()), mibRecords().size());
}

struct ObjectOfCase {
  const char *name;
  const char *object; // "" when the name lies below no object
};

// A name below an object other than its instance: the object's record, so that
// the agent answers noSuchInstance rather than noSuchObject.
TEST(MibTable, WrongInstancesFindTheirObject) {
  const ObjectOfCase cases[] = {
      {"2.4.1.1", "2.4.1.0"},
      {"2.4.1.0.0", "2.4.1.0"},
      {"2.4.1.0.7.1", "2.4.1.0"},
      {"2.50.1.5", "2.50.1.0"},
      {"2.50.1.1.3", "2.50.1.1.0"},
      {"2.50.2.1.2.3.1", "2.50.2.1.2.3.0"},
      {"2.8.1.9", "2.8.1.0"},
      {"2.4.1", ""},
      {"2.4.1.0", ""},
      {"2.50.2.1.7.1.1", ""},
      {"2.50.2.1.2.21.1", ""},
      {"9", ""},
  };
  for (const ObjectOfCase &c : cases) {
    std::vector<uint32_t> name = parse(c.name);
    const MibRecord *r = findMibObjectOf(name.data(), name.size());
    EXPECT_EQ(r != nullptr ? oidText(r->oid) : std::string(), c.object) << c.name;
  }
}
