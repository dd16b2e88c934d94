#include "vevevadezi/vym/snmp/snmpd_conf.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string.h>
#include <sys/stat.h>

#include "support/case_name.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::snmp;
using vym::params::ParamTable;

namespace {

// The directive (first word) of every line.
std::vector<std::string> directives(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    out.push_back(line.substr(0, line.find(' ')));
  return out;
}

void setIdentity() {
  vym::config::ProductInfo &p = vym::config::productInfo();
  memset(&p, 0, sizeof p);
  strcpy(p.product_name, "Network USB Server 4-port");
  strcpy(p.default_name, "nus-plain");
  p.hw_project = 340;
  p.year = 2023;
  p.month = 11;
  p.serial_no = 10001;
  p.hw_major = 2;
  p.hw_minor = 1;
  vym::config::firmwareInfo().firmware_version = 7;
  vym::config::SoftwareInfo &s = vym::config::softwareInfo();
  s.version = 1;
  s.release = 2;
  s.subrelease = 3;
}

SnmpUserConf user(const char *name, const char *password, const char *cipher = "---",
                  const char *passphrase = "") {
  SnmpUserConf u;
  u.rightsKey = "readwrite";
  u.name = name;
  u.password = password;
  u.hashText = "SHA";
  u.cipherKey = cipher;
  u.cipherText = strcmp(cipher, "des") == 0 ? "DES" : "AES";
  u.passphrase = passphrase;
  return u;
}

// Only the administrator, SNMPv3 on, nothing else.
std::string adminLines(const SnmpUserConf &admin) {
  SnmpdConfInput in;
  in.v3 = true;
  in.admin = admin;
  std::string text = buildSnmpdConf(in).text;
  size_t begin = text.find('\n') + 1;
  size_t end = text.find("sysObjectID");
  return text.substr(begin, end - begin);
}

} // namespace

TEST(SnmpdConf, FactoryDefaultsGiveExactlyTheDocumentedFile) {
  setIdentity();
  std::unique_ptr<ParamTable> table = ParamTable::build();
  SnmpdConf conf = buildSnmpdConf(readSnmpdConfInput(*table));
  EXPECT_EQ(conf.text,
            "agentaddress udp:161,udp6:161\n"
            "createUser Admin\n"
            "rwuser \"Admin\" noauth\n"
            "createUser User\n"
            "rouser \"User\" noauth\n"
            "rwcommunity  gobrin\n"
            "rwcommunity6 gobrin\n"
            "sysObjectID .1.3.6.1.4.1.32473.1.1\n"
            "sysName     nus-plain\n"
            "sysDescr    QEL Network USB Server 4-port; SN 34020231110001, HW 2.1, FW 7, SW 1.2.3\n");
  EXPECT_EQ(conf.trapsSent[0], -1);
  EXPECT_EQ(conf.trapsSent[1], -1);
  EXPECT_FALSE(conf.trapSink);
}

struct UserCase {
  const char *what;
  SnmpUserConf user;
  const char *lines; // the user's lines; "" when none
};

class SnmpdConfUser : public ::testing::TestWithParam<UserCase> {};

TEST_P(SnmpdConfUser, WritesTheUserOrNothing) {
  EXPECT_EQ(adminLines(GetParam().user), GetParam().lines);
}

SnmpUserConf withRights(SnmpUserConf u, const char *rights) {
  u.rightsKey = rights;
  return u;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SnmpdConfUser,
    ::testing::Values(
        UserCase{"no password", user("Admin", ""), "createUser Admin\nrwuser \"Admin\" noauth\n"},
        UserCase{"password, no cipher", user("Admin", "secret12"),
                 "createUser Admin SHA 'secret12'\nrwuser \"Admin\" auth\n"},
        UserCase{"password and AES passphrase", user("Admin", "secret12", "aes", "phrase12"),
                 "createUser Admin SHA 'secret12' AES 'phrase12' \nrwuser \"Admin\" priv\n"},
        UserCase{"DES without passphrase uses the password", user("Admin", "secret12", "des"),
                 "createUser Admin SHA 'secret12' DES\nrwuser \"Admin\" priv\n"},
        UserCase{"password below 8 characters", user("Admin", "short"), ""},
        UserCase{"passphrase below 8 characters", user("Admin", "secret12", "aes", "short"), ""},
        UserCase{"rights ---", withRights(user("Admin", ""), "---"), ""},
        UserCase{"read-only rights", withRights(user("Admin", ""), "readonly"),
                 "createUser Admin\nrouser \"Admin\" noauth\n"},
        UserCase{"empty name", user("", "secret12"), ""},
        UserCase{"name with blank", user("my boss", ""),
                 "createUser \"my boss\"\nrwuser \"my boss\" noauth\n"},
        UserCase{"name with quote", user("my\"boss", ""), ""},
        UserCase{"name with backslash", user("my\\boss", ""), ""},
        UserCase{"password with quote and backslash", user("Admin", "pa'ss\\word"),
                 "createUser Admin SHA 'pa\\'ss\\\\word'\nrwuser \"Admin\" auth\n"},
        UserCase{"name with a line break", user("Admin\nrwcommunity evil", ""),
                 "createUser \"Adminrwcommunity evil\"\nrwuser \"Adminrwcommunity evil\" noauth\n"}),
    [](const ::testing::TestParamInfo<UserCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

// Whatever a community, name, secret or system text holds, the file has no
// directive beyond those of plain values (a user may be left out).
TEST(SnmpdConf, HostileTextsAddNoDirective) {
  const char *hostile[] = {"x\nrwcommunity evil",   "x\rrwuser evil",        "x\" rwcommunity evil \"",
                           "x' rwcommunity evil '", "x\\\nrwcommunity evil", "a\001\033\177b"};
  SnmpdConfInput plain;
  plain.ipv6 = plain.v3 = plain.v1 = true;
  plain.admin = user("Admin", "secret12", "aes", "phrase12");
  plain.any = user("User", "secret34");
  plain.community = "public";
  plain.sinks[0] = {true, "192.0.2.1", "traps"};
  plain.sysName = plain.sysContact = plain.sysLocation = "text";
  std::vector<std::string> expected = directives(buildSnmpdConf(plain).text);
  for (const char *text : hostile) {
    SCOPED_TRACE(text);
    SnmpdConfInput in = plain;
    in.admin = user(text, std::string(text).append("12345678").c_str(), "aes",
                    std::string(text).append("abcdefgh").c_str());
    in.community = in.sinks[0].community = in.sysName = in.sysContact = in.sysLocation = text;
    std::string out = buildSnmpdConf(in).text;
    std::vector<std::string> got = directives(out);
    size_t matched = 0;
    for (const std::string &d : expected)
      if (matched < got.size() && got[matched] == d)
        ++matched;
    EXPECT_EQ(matched, got.size()) << out;
    EXPECT_EQ(out.find_first_of("\r\x01\x1b\x7f"), std::string::npos);
  }
}

// The library reads a community twice, so its backslashes are escaped twice.
TEST(SnmpdConf, CommunityIsQuotedForTheLibrarysTwoReadings) {
  SnmpdConfInput in;
  in.v1 = in.ipv6 = true;
  in.community = "we\"ird\\pub";
  std::string text = buildSnmpdConf(in).text;
  EXPECT_NE(text.find("rwcommunity  \"we\\\"ird\\\\\\\\pub\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("rwcommunity6 \"we\\\"ird\\\\\\\\pub\"\n"), std::string::npos) << text;
}

TEST(SnmpdConf, EmptyCommunityStaysWithoutValue) {
  SnmpdConfInput in;
  in.v1 = true;
  in.v1ReadOnly = true;
  EXPECT_NE(buildSnmpdConf(in).text.find("rocommunity  \n"), std::string::npos);
}

struct SinkCase {
  const char *what;
  TrapSinkConf sinks[2];
  const char *lines;
  int32_t sent[2];
};

class SnmpdConfSinks : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SnmpdConfSinks, WritesConfiguredDestinationsAndResetsTheirCounters) {
  SnmpdConfInput in;
  in.sinks[0] = GetParam().sinks[0];
  in.sinks[1] = GetParam().sinks[1];
  SnmpdConf conf = buildSnmpdConf(in);
  std::string lines;
  std::istringstream text(conf.text);
  for (std::string line; std::getline(text, line);)
    if (line.rfind("trapsink", 0) == 0)
      lines += line + "\n";
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(conf.trapsSent[0], GetParam().sent[0]);
  EXPECT_EQ(conf.trapsSent[1], GetParam().sent[1]);
  EXPECT_EQ(conf.trapSink, *GetParam().lines != '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, SnmpdConfSinks,
    ::testing::Values(
        SinkCase{"none", {{true, "0.0.0.0", "public"}, {true, "0.0.0.0", "public"}}, "", {-1, -1}},
        SinkCase{"only the second",
                 {{true, "0.0.0.0", "public"}, {true, "192.0.2.1", "traps"}},
                 "trapsink 192.0.2.1 traps\n",
                 {-1, 0}},
        SinkCase{"both",
                 {{true, "192.0.2.1", "a"}, {true, "192.0.2.2", "b"}},
                 "trapsink 192.0.2.1 a\ntrapsink 192.0.2.2 b\n",
                 {0, 0}},
        SinkCase{"empty community", {{true, "192.0.2.1", ""}, {false, "", ""}}, "", {-1, -1}},
        SinkCase{"hidden parameters", {{false, "192.0.2.1", "a"}, {false, "192.0.2.2", "b"}}, "", {-1, -1}}),
    [](const ::testing::TestParamInfo<SinkCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

TEST(SnmpdConf, Ipv6OffWritesOnlyUdpAndNoCommunity6) {
  SnmpdConfInput in;
  in.v1 = true;
  in.community = "public";
  std::string text = buildSnmpdConf(in).text;
  EXPECT_EQ(text.rfind("agentaddress udp:161\n", 0), 0u);
  EXPECT_EQ(text.find("community6"), std::string::npos);
}

TEST(SnmpdConf, WritesTheFileWithMode0600AndPublishesTheSinks) {
  TempRoot root;
  root.makeDir("/var");
  setIdentity();
  std::unique_ptr<ParamTable> table = ParamTable::build();
  ASSERT_EQ(table->find("trapto_2")->set("192.0.2.7") != 0, true);
  bool flag = false;
  ASSERT_TRUE(writeSnmpdConf(*table, kSnmpdConfPath, &flag));
  struct stat st {};
  ASSERT_EQ(stat(root.host(kSnmpdConfPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(trapSinkConfigured.load());
  EXPECT_EQ(trapsSent[0].load(), -1);
  EXPECT_EQ(trapsSent[1].load(), 0);

  // A rewrite without destinations clears the shared flag, never the caller's.
  table->find("trapto_2")->set("0.0.0.0");
  ASSERT_TRUE(writeSnmpdConf(*table, kSnmpdConfPath, &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(trapSinkConfigured.load());
  EXPECT_EQ(trapsSent[1].load(), -1);
}

TEST(SnmpdConf, UnwritableFileChangesNothing) {
  TempRoot root; // no /var below it
  std::unique_ptr<ParamTable> table = ParamTable::build();
  table->find("trapto_1")->set("192.0.2.7");
  trapsSent[0].store(5);
  bool flag = false;
  EXPECT_FALSE(writeSnmpdConf(*table, kSnmpdConfPath, &flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(trapsSent[0].load(), 5);
}
