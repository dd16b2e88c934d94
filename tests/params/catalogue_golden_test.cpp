// The built catalogue against its golden listings (catalogue.golden: every
// parameter's class, default, limits and flags; catalogue_lists.golden: every
// row of every list), and the figures the table as a whole must meet: how many
// parameters carry each flag, the per-port and per-device families, and what the
// parameter MIB serves of them.
#include <ctype.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "params_fixture.h"

namespace {

using F = ParamFlags;

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> cellsOf(const std::string &line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '|'))
    cells.push_back(trim(cell));
  return cells;
}

// The lines of a golden file beside this test, without comments and blank lines.
std::vector<std::string> goldenLines(const char *file) {
  std::vector<std::string> lines;
  std::ifstream in(std::string(VYM_PARAMS_TEST_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::string line;
  while (std::getline(in, line))
    if (!trim(line).empty() && line[0] != '#')
      lines.push_back(line);
  return lines;
}

const std::pair<const char *, uint32_t> kFlagNames[] = {
    {"ReadOnly", F::ReadOnly},
    {"NoSnmp", F::NoSnmp},
    {"Secret", F::Secret},
    {"Translate", F::Translate},
    {"Volatile", F::Volatile},
    {"Hashed", F::Hashed},
    {"FeatMail", F::FeatMail},
    {"FeatAccessControl", F::FeatAccessControl},
    {"FeatWlan", F::FeatWlan},
    {"FeatPortPower", F::FeatPortPower},
    {"FeatCompression", F::FeatCompression},
    {"FeatIp4Vlan", F::FeatIp4Vlan},
    {"FeatDisplay", F::FeatDisplay},
    {"FeatPowerLink", F::FeatPowerLink},
    {"FeatBeeper", F::FeatBeeper},
    {"FeatSdCard", F::FeatSdCard},
    {"FeatRelay", F::FeatRelay},
    {"Hidden", F::Hidden},
    {"PerPort", F::PerPort},
    {"IndexedUnbound", F::IndexedUnbound},
    {"DeviceSlot", F::DeviceSlot},
    {"ApplyNow", F::ApplyNow},
    {"SnmpByKey", F::SnmpByKey},
    {"NeedsRestart", F::NeedsRestart},
};

// The names of the bits in bit order ("-" for none); an unknown bit as hex.
std::string flagNames(uint32_t flags) {
  std::string names;
  for (const auto &f : kFlagNames)
    if (flags & f.second) {
      names += (names.empty() ? "" : " ") + std::string(f.first);
      flags &= ~f.second;
    }
  if (flags != 0) {
    char rest[16];
    snprintf(rest, sizeof rest, "0x%x", flags);
    names += (names.empty() ? "" : " ") + std::string(rest);
  }
  return names.empty() ? "-" : names;
}

// The golden notation of flags, in any order, as the names in bit order.
std::string normalisedFlags(const std::string &written) {
  std::stringstream in(written);
  std::string word;
  uint32_t flags = 0;
  std::string unknown;
  while (in >> word) {
    bool known = word == "-";
    for (const auto &f : kFlagNames)
      if (word == f.first) {
        flags |= f.second;
        known = true;
      }
    if (!known)
      unknown += " unknown:" + word;
  }
  return flagNames(flags) + unknown;
}

const char *className(ParamClass c) {
  switch (c) {
  case ParamClass::Int:
    return "IntParam";
  case ParamClass::Bool:
    return "BoolParam";
  case ParamClass::String:
    return "StringParam";
  case ParamClass::List:
    return "P3List";
  case ParamClass::Ip4:
    return "Ip4Address";
  case ParamClass::Ip6:
    return "Ip6Address";
  case ParamClass::Mac:
    return "MacAddress";
  }
  return "?";
}

std::string range(ParamLimits l) {
  return std::to_string(l.min) + ".." + std::to_string(l.max);
}

// A built parameter in the golden notation: class | default | limits | flags.
// The default is left out (as "*") when the listing leaves it to the product.
std::string describe(Param &p, bool anyDefault) {
  std::string value = p.fileText();
  std::string limits = "-";
  if (auto *ip = paramAs<IntParam>(&p); ip && ip->hasLimits())
    limits = range(ip->limits());
  if (auto *sp = paramAs<StringParam>(&p)) {
    value = "\"" + value + "\"";
    if (sp->hasLimits())
      limits = "length " + range(sp->limits());
  }
  if (auto *lp = paramAs<P3List>(&p)) {
    value = "\"" + value + "\"";
    limits = std::to_string(lp->rowCount()) + " rows";
  }
  return std::string(className(p.paramClass())) + " | " + (anyDefault ? "*" : value) + " | " + limits +
         " | " + flagNames(p.flags());
}

// The members of a key: the key itself, or for "name<n>" with numbers "a..b"
// the names name<a> ... name<b>.
std::vector<std::string> membersOf(const std::string &key, const std::string &numbers) {
  size_t n = key.find("<n>");
  if (n == std::string::npos)
    return {key};
  std::vector<std::string> names;
  int first = atoi(numbers.c_str());
  size_t dots = numbers.find("..");
  int last = dots == std::string::npos ? 0 : atoi(numbers.c_str() + dots + 2);
  for (int i = first; i <= last; ++i)
    names.push_back(key.substr(0, n) + std::to_string(i));
  return names;
}

TEST_F(ParamsTest, EveryParameterIsAsTheGoldenListingSays) {
  std::map<std::string, std::string> expected;
  std::set<std::string> anyDefault;
  for (const std::string &line : goldenLines("catalogue.golden")) {
    std::vector<std::string> c = cellsOf(line);
    ASSERT_EQ(c.size(), 6u) << line;
    for (const std::string &name : membersOf(c[0], c[1])) {
      EXPECT_EQ(expected.count(name), 0u) << name << " is listed twice";
      expected[name] = c[2] + " | " + c[3] + " | " + c[4] + " | " + normalisedFlags(c[5]);
      if (c[3] == "*")
        anyDefault.insert(name);
    }
  }
  ASSERT_EQ(expected.size(), 785u);
  std::set<std::string> built;
  for (int i = 0; i < table->count(); ++i) {
    Param &p = *table->at(i);
    built.insert(p.name());
    auto want = expected.find(p.name());
    if (want == expected.end()) {
      ADD_FAILURE() << p.name() << " is not in the listing";
      continue;
    }
    EXPECT_EQ(describe(p, anyDefault.count(p.name()) != 0), want->second) << p.name();
  }
  for (const auto &e : expected)
    EXPECT_EQ(built.count(e.first), 1u) << e.first << " is missing from the table";
  // The one default the listing leaves open must still be a host name.
  EXPECT_NE(param("ntp_server").fileText(), "");
}

TEST_F(ParamsTest, EveryListRowIsAsTheGoldenListingSays) {
  std::vector<std::string> names; // the lists of the current table
  std::vector<std::string> rows;
  std::set<std::string> covered;
  auto check = [&] {
    for (const std::string &key : names) {
      std::vector<std::string> members;
      size_t n = key.find("<n>");
      for (int i = 0; i < table->count(); ++i) {
        std::string name = table->at(i)->name();
        if (n == std::string::npos ? name == key
                                   : name.compare(0, n, key, 0, n) == 0 && name.size() > n &&
                                         strspn(name.c_str() + n, "0123456789") == name.size() - n)
          members.push_back(name);
      }
      EXPECT_FALSE(members.empty()) << key;
      for (const std::string &name : members) {
        covered.insert(name);
        P3List &l = as<P3List>(name.c_str());
        ASSERT_EQ(l.rowCount(), static_cast<int>(rows.size())) << name;
        for (size_t r = 0; r < rows.size(); ++r) {
          const P3ListRow &row = l.rows()[r];
          std::string built = std::string(row.key) + " | " + row.display + " | " + row.extra;
          EXPECT_EQ(built, rows[r]) << name << " row " << r;
        }
      }
    }
    names.clear();
    rows.clear();
  };
  for (const std::string &line : goldenLines("catalogue_lists.golden")) {
    if (line.compare(0, 5, "list ") == 0) {
      check();
      std::stringstream in(line.substr(5));
      std::string name;
      while (in >> name)
        names.push_back(name);
      continue;
    }
    std::vector<std::string> c = cellsOf(line);
    ASSERT_TRUE(c.size() == 2 || c.size() == 3) << line;
    rows.push_back(c[0] + " | " + c[1] + " | " + (c.size() == 3 ? c[2] : ""));
  }
  check();
  for (int i = 0; i < table->count(); ++i) {
    const Param *p = table->at(i);
    EXPECT_TRUE(p->paramClass() != ParamClass::List || covered.count(p->name()) == 1)
        << p->name() << " has no listed rows";
  }
}

// How many parameters carry each flag: a flag moved from one row to another
// (NeedsRestart and ApplyNow swapped) changes two of these counts.
TEST_F(ParamsTest, ParametersPerFlag) {
  const std::map<std::string, int> expected = {
      {"ReadOnly", 294},   {"NoSnmp", 6},         {"Secret", 32},          {"Translate", 39},
      {"Volatile", 284},   {"Hashed", 0},         {"FeatMail", 50},        {"FeatAccessControl", 180},
      {"FeatWlan", 19},    {"FeatPortPower", 40}, {"FeatCompression", 20}, {"FeatIp4Vlan", 0},
      {"FeatDisplay", 5},  {"FeatPowerLink", 8},  {"FeatBeeper", 3},       {"FeatSdCard", 9},
      {"FeatRelay", 17},   {"Hidden", 0},         {"PerPort", 300},        {"IndexedUnbound", 0},
      {"DeviceSlot", 280}, {"ApplyNow", 261},     {"SnmpByKey", 1},        {"NeedsRestart", 167},
  };
  ASSERT_EQ(expected.size(), sizeof kFlagNames / sizeof kFlagNames[0]);
  for (const auto &f : kFlagNames) {
    int carriers = 0;
    for (int i = 0; i < table->count(); ++i)
      carriers += table->at(i)->hasAnyFlag(f.second) ? 1 : 0;
    EXPECT_EQ(carriers, expected.at(f.first)) << f.first;
  }
  // A change needs a restart, takes effect at once, or needs a reboot: never two.
  for (int i = 0; i < table->count(); ++i)
    EXPECT_FALSE(table->at(i)->hasAnyFlag(F::ApplyNow) && table->at(i)->hasAnyFlag(F::NeedsRestart))
        << table->at(i)->name();
}

// Per-port families have the members 1 to 20, per-device families 1 to 40, and
// all members of a family share class, default, limits and flags.
TEST_F(ParamsTest, PortAndDeviceFamiliesAreComplete) {
  struct Family {
    std::set<int> numbers;
    std::string first; // the description of its first member
  };
  std::map<std::string, Family> families[2];
  const uint32_t kinds[2] = {F::PerPort, F::DeviceSlot};
  for (int i = 0; i < table->count(); ++i) {
    Param &p = *table->at(i);
    for (int k = 0; k < 2; ++k) {
      if (!p.hasAnyFlag(kinds[k]))
        continue;
      std::string name = p.name();
      size_t cut = name.rfind('_') + 1;
      Family &f = families[k][name.substr(0, cut)];
      f.numbers.insert(atoi(name.c_str() + cut));
      if (f.first.empty())
        f.first = describe(p, false);
      EXPECT_EQ(describe(p, false), f.first) << name;
    }
  }
  const int size[2] = {20, 40};
  EXPECT_EQ(families[0].size(), 15u);
  EXPECT_EQ(families[1].size(), 7u);
  for (int k = 0; k < 2; ++k)
    for (const auto &f : families[k]) {
      std::set<int> all;
      for (int n = 1; n <= size[k]; ++n)
        all.insert(n);
      EXPECT_EQ(f.second.numbers, all) << f.first;
    }
}

// The parameter MIB: one record per parameter but these, read-write exactly
// for the parameters without ReadOnly, typed by class.
TEST_F(ParamsTest, ParameterMibFigures) {
  const char *const withoutRecord[] = {
      "autoSync",      "cpuLoadPoll",  "debugflags",      "disp_lnk",         "disp_pwr",     "disp_sdc",
      "ip_bootp_addr", "life",         "mailto_",         "noti_act_",        "noti_dev_",    "noti_lnk_",
      "noti_pup_",     "noti_pwr_",    "noti_sdinout_",   "noti_sdunusable_", "noti_stat_",   "notistat_d",
      "notistat_h",    "notistat_tm",  "ntp_update",      "sessKeyTimeout",   "sessKeyTimer", "sessKeyUList",
      "sessKeys",      "syslog",       "syslog_ipa",      "syslog_upo",       "tcp_maxseg",   "trap_lnk",
      "trap_pwr",      "trap_sdinout", "trap_sdunusable", "trapact",          "trapcommu_",   "trapdev",
      "trappup",       "trapto_",      "kiv_heartbeat",   "kiv_prereset_",
  };
  auto hasRecord = [&](const std::string &name) {
    for (const char *key : withoutRecord) {
      size_t n = strlen(key);
      bool family = key[n - 1] == '_';
      if (family ? name.compare(0, n, key) == 0 && isdigit(static_cast<unsigned char>(name[n])) : name == key)
        return false;
    }
    return true;
  };
  int records = 0, writable = 0, integer = 0, octets = 0, ipAddress = 0;
  for (int i = 0; i < table->count(); ++i) {
    Param &p = *table->at(i);
    if (!hasRecord(p.name()))
      continue;
    ++records;
    writable += p.hasAnyFlag(F::ReadOnly) ? 0 : 1;
    switch (p.paramClass()) {
    case ParamClass::Int:
    case ParamClass::Bool:
      ++integer;
      break;
    case ParamClass::List:
      ++(p.hasAnyFlag(F::SnmpByKey) ? octets : integer);
      break;
    case ParamClass::Ip4:
      ++ipAddress;
      break;
    default:
      ++octets;
    }
  }
  // 775 records: 715 parameters and 60 constant INTEGER records, read-only;
  // 423 read-write.
  EXPECT_EQ(records, 715);
  EXPECT_EQ(writable, 423);
  EXPECT_EQ(integer, 356 - 60);
  EXPECT_EQ(octets, 354);
  EXPECT_EQ(ipAddress, 65);
}

} // namespace
