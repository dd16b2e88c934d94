// The SNMP agent in the simulated box, asked by net-snmp's own tools from the
// "lan" namespace: versions and security levels, the enterprise subtree as a
// whole, SETs and their refusals, the interface binding, traps to snmptrapd,
// a changed configuration, and the reset object.
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/case_name.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/snmp/mib_table.h"

using namespace vym::snmp;

namespace {

constexpr int kAgentMs = 30000;
constexpr const char *kBoxIp = "192.0.2.10";
constexpr const char *kEnterprise = ".1.3.6.1.4.1.32473";

// Parameters of the fixture beyond the plain product's: two SNMPv3 users with
// privacy, a community and a location that need quoting in the agent's file,
// and a trap destination in "lan".
const std::vector<std::string> kSecureParams = {
    "admin_pwd = adminpass1",     "admin_hash = sha",
    "admin_cipher = aes",         "admin_passphrase = adminphrase",
    "any_pwd = userpass12",       "any_hash = md5",
    "any_cipher = des",           "snmpv1_community = we\"ird\\pub",
    "sys_descr = a\\b \"c\" 'd'", "trapto_1 = 192.0.2.1",
    "trapcommu_1 = traps",
};
// The plain levels: an administrator without password, a user with MD5 only.
const std::vector<std::string> kPlainParams = {"any_pwd = userpass12", "any_hash = md5", "any_cipher = ---"};

class SnmpPeer {
public:
  explicit SnmpPeer(const Box &box) : box_(box) {}

  // A net-snmp tool in "lan" with numeric output; args follow the tool name.
  CommandResult run(const char *tool, const std::vector<std::string> &args, int timeoutSeconds = 20) const {
    std::vector<std::string> argv = {"ip", "netns", "exec", box_.lanNamespace(), tool, "-On", "-t",
                                     "1",  "-r",    "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, timeoutSeconds);
  }
  CommandResult v2c(const char *tool, const std::vector<std::string> &rest,
                    const char *community = "we\"ird\\pub") const {
    std::vector<std::string> args = {"-v2c", "-c", community, kBoxIp};
    args.insert(args.end(), rest.begin(), rest.end());
    return run(tool, args);
  }
  // The value text of one GET ("" on failure).
  std::string get(const std::string &oid) const {
    CommandResult r = v2c("snmpget", {"-Oqv", oid});
    return r.status == 0 ? r.output : "<failed: " + r.output + ">";
  }

private:
  const Box &box_;
};

class SnmpBoxBase : public ::testing::Test {
protected:
  // Starts a box from a copy of the plain fixture with these parameter lines
  // added, and waits for its agent.
  static bool startBox(Box &box, FixtureCopy &fixture, const std::vector<std::string> &params) {
    if (!fixture.addParams(params)) {
      ADD_FAILURE() << fixture.error();
      return false;
    }
    BoxOptions options;
    options.fixture = fixture.path();
    if (!box.start(options)) {
      ADD_FAILURE() << box.startOutput();
      return false;
    }
    bool up =
        box.waitFor([&] { return box.daemonStdout().find("force2face") != std::string::npos; }, kAgentMs);
    if (!up)
      ADD_FAILURE() << "the agent did not start\n" << box.logTail();
    return up;
  }
  static void SetUpTestSuite() {
    static const std::string toolState = "/tmp/vym-snmp-tools-" + std::to_string(getpid());
    static bool removeAtExit = atexit([] { runCommand({"rm", "-rf", toolState}, 30); }) == 0;
    (void)removeAtExit;
    // The tools' state directory, laid out as they would make it (they report
    // making it on their output).
    mkdir(toolState.c_str(), 0700);
    mkdir((toolState + "/cert_indexes").c_str(), 0700);
    setenv("SNMP_PERSISTENT_DIR", toolState.c_str(), 1);
    setenv("MIBS", "", 1);
  }
};

// One box for the tests that leave its parameters as they found them.
class SnmpBox : public SnmpBoxBase {
protected:
  static void SetUpTestSuite() {
    SnmpBoxBase::SetUpTestSuite();
    fixture = new FixtureCopy("plain");
    box = new Box();
    ready = startBox(*box, *fixture, kSecureParams);
  }
  static void TearDownTestSuite() {
    box->stop();
    delete box;
    delete fixture;
  }
  void SetUp() override { ASSERT_TRUE(ready) << box->logTail(); }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
  }

  static FixtureCopy *fixture;
  static Box *box;
  static bool ready;
};
FixtureCopy *SnmpBox::fixture = nullptr;
Box *SnmpBox::box = nullptr;
bool SnmpBox::ready = false;

struct AccessCase {
  const char *what;
  std::vector<std::string> args;
  bool answered;
};

// Each case runs in the one box, one after the other (a box per case would
// cost seconds each).
TEST_F(SnmpBox, AnswersExactlyTheConfiguredCredentials) {
  const AccessCase cases[] = {
      {"v1 community", {"-v1", "-c", "we\"ird\\pub"}, true},
      {"v2c community", {"-v2c", "-c", "we\"ird\\pub"}, true},
      {"v2c wrong community", {"-v2c", "-c", "public"}, false},
      {"v2c community as written unescaped", {"-v2c", "-c", "we\\\"ird\\\\pub"}, false},
      {"v3 SHA AES",
       {"-v3", "-u", "Admin", "-l", "authPriv", "-a", "SHA", "-A", "adminpass1", "-x", "AES", "-X",
        "adminphrase"},
       true},
      {"v3 MD5 DES passphrase is the password",
       {"-v3", "-u", "User", "-l", "authPriv", "-a", "MD5", "-A", "userpass12", "-x", "DES", "-X",
        "userpass12"},
       true},
      {"v3 below the user's level",
       {"-v3", "-u", "Admin", "-l", "authNoPriv", "-a", "SHA", "-A", "adminpass1"},
       false},
      {"v3 wrong password",
       {"-v3", "-u", "Admin", "-l", "authPriv", "-a", "SHA", "-A", "wrongpass1", "-x", "AES", "-X",
        "adminphrase"},
       false},
      {"v3 unknown user", {"-v3", "-u", "Nobody", "-l", "noAuthNoPriv"}, false}};
  for (const AccessCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(kBoxIp);
    args.push_back(".1.3.6.1.2.1.1.5.0");
    args.push_back(std::string(kEnterprise) + ".2.1.9.0");
    CommandResult r = SnmpPeer(*box).run("snmpget", args);
    if (c.answered) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find(".1.3.6.1.2.1.1.5.0 = STRING: \"nus-plain\""), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(".2.1.9.0 = INTEGER: 10001"), std::string::npos) << r.output;
    } else {
      EXPECT_NE(r.status, 0) << r.output;
    }
  }
}

bool lessByOid(const std::string &a, const std::string &b);

// The objects a walk must return: every record, less the parameters that the
// product hides or that are never served. The rows of the USB device table
// exist as far as the running USB server sized it, which the box tells.
std::set<std::string, decltype(&lessByOid)> expectedObjects(Box &box, const std::string &fixture) {
  vym::config::ProductInfo product{};
  vym::config::readProductInfo(&product, (fixture + "/conf.d/product_params").c_str());
  std::unique_ptr<vym::params::ParamTable> table = vym::params::ParamTable::build();
  vym::params::setRuntimeEnv(*table, product);
  std::set<std::string, decltype(&lessByOid)> out(&lessByOid);
  std::map<std::string, bool> deviceRows;
  bool lastRowSeen = false;
  for (const MibRecord &r : mibRecords()) {
    if (r.kind == MibKind::Param) {
      const vym::params::Param *p = table->find(r.key.c_str());
      if (p == nullptr || p->hasAnyFlag(vym::params::ParamFlags::NoSnmp))
        continue;
      if (p->hasAnyFlag(vym::params::ParamFlags::DeviceSlot)) {
        std::string row = r.key.substr(r.key.rfind('_') + 1);
        // The table's rows are 1 up to its size: past the first hidden row
        // every row is hidden.
        if (deviceRows.count(row) == 0)
          deviceRows[row] =
              !lastRowSeen && box.control({"param", "usb_manu_" + row}).rfind("usb_manu_", 0) == 0;
        lastRowSeen = lastRowSeen || !deviceRows[row];
        if (!deviceRows[row])
          continue;
      }
    }
    out.insert(std::string(kEnterprise) + "." + oidText(r.oid));
  }
  return out;
}

// Dotted object identifiers in their numeric order.
bool lessByOid(const std::string &a, const std::string &b) {
  auto parts = [](const std::string &s) {
    std::vector<unsigned long> v;
    for (size_t pos = 1; pos < s.size();) {
      size_t dot = s.find('.', pos);
      v.push_back(std::stoul(s.substr(pos, dot - pos)));
      pos = dot == std::string::npos ? s.size() : dot + 1;
    }
    return v;
  };
  return parts(a) < parts(b);
}

std::set<std::string> walkedObjects(const std::string &output, std::string *gaps) {
  std::set<std::string> out;
  std::regex line("^(\\.[0-9.]+) = (.*)$");
  std::smatch m;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    std::string text = output.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? output.size() : end + 1;
    if (std::regex_match(text, m, line)) {
      out.insert(m[1]);
      if (m[2].str().find("No Such") != std::string::npos)
        *gaps += text + "\n";
    }
  }
  return out;
}

TEST_F(SnmpBox, WalksReturnEveryServedObjectAndNothingElse) {
  auto expected = expectedObjects(*box, fixture->path());
  for (const char *tool : {"snmpwalk", "snmpbulkwalk"}) {
    SCOPED_TRACE(tool);
    CommandResult r = SnmpPeer(*box).v2c(tool, {kEnterprise});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string gaps;
    std::set<std::string> walked = walkedObjects(r.output, &gaps);
    EXPECT_EQ(gaps, "");
    std::vector<std::string> missing, extra;
    for (const std::string &o : expected)
      if (walked.count(o) == 0)
        missing.push_back(o);
    for (const std::string &o : walked)
      if (expected.count(o) == 0)
        extra.push_back(o);
    EXPECT_TRUE(missing.empty()) << "missing " << missing.size() << ", first " << missing.front();
    EXPECT_TRUE(extra.empty()) << "extra " << extra.size() << ", first " << extra.front();
  }
}

struct ValueCase {
  const char *oid; // below the enterprise subtree, or absolute when it starts with ".1.3.6.1.2"
  const char *value;
};

TEST_F(SnmpBox, ObjectsGiveTheirDocumentedValues) {
  const ValueCase cases[] = {
      {".2.4.1.0", "192.0.2.10"},
      {".2.40.10.1.0", "8"},
      {".2.50.1.1.0", "20"},
      {".2.50.2.1.1.5.0", "5"},
      {".2.50.1.0", "4"},
      {".2.41.12.0", "\"****\""},
      {".2.21.5.0", "\"CET/CEST (EU)\""},
      {".2.8.1.0", "0"},
      {".1.1.0", "\"QEL Network USB Server 4-port; version 0.0.0\""},
      {".2.1.3.0", "\"00 00 5E 00 53 01 \""},
      {".2.2.1.0", "4"},
      {".1.3.6.1.2.1.43.5.1.1.3.1", "3"},
      {".1.3.6.1.2.1.1.2.0", ".1.3.6.1.4.1.32473.1.1"},
      {".1.3.6.1.2.1.1.6.0", "\"a\\\\b \\\"c\\\" 'd'\""},
  };
  SnmpPeer peer(*box);
  for (const ValueCase &c : cases) {
    std::string oid = strncmp(c.oid, ".1.3.6.1.2", 10) == 0 ? c.oid : std::string(kEnterprise) + c.oid;
    std::string value = peer.get(oid);
    while (!value.empty() && value.back() == '\n')
      value.pop_back();
    EXPECT_EQ(value, c.value) << oid;
  }
}

TEST_F(SnmpBox, ObjectsWithoutValueAreNotFound) {
  SnmpPeer peer(*box);
  for (const char *oid :
       {".2.4.1", ".2.4.1.1", ".2.50.2.1.2.5.0", ".2.1.22.0", ".1.3.6.1.2.1.43.5.1.1.3.2"}) {
    std::string full = strncmp(oid, ".1.3.6.1.2", 10) == 0 ? oid : std::string(kEnterprise) + oid;
    EXPECT_NE(peer.get(full).find("No Such"), std::string::npos) << full;
  }
  // GETNEXT from the last port a product has skips its hidden ports and the
  // columns it lacks.
  auto expected = expectedObjects(*box, fixture->path());
  std::string last = std::string(kEnterprise) + ".2.50.2.1.2.4.0";
  auto next = expected.upper_bound(last);
  ASSERT_NE(next, expected.end());
  CommandResult r = peer.v2c("snmpgetnext", {last});
  EXPECT_EQ(r.output.rfind(*next + " = ", 0), 0u) << r.output << "expected " << *next;
}

struct RefusedSet {
  const char *what;
  const char *oid;
  const char *type;
  const char *value;
  const char *error;
};

TEST_F(SnmpBox, RefusedSetsGiveTheirErrorAndChangeNothing) {
  const RefusedSet cases[] = {{"int out of range", ".2.1.35.0", "i", "0", "wrongValue"},
                              {"int as string", ".2.1.35.0", "s", "80", "wrongType"},
                              {"bool out of range", ".2.6.14.0", "i", "7", "wrongValue"},
                              {"list row beyond the list", ".2.41.13.0", "i", "3", "wrongValue"},
                              {"list by key unknown key", ".2.21.5.0", "s", "Nowhere", "wrongValue"},
                              {"string too long", ".2.5.1.0", "s",
                               "0123456789012345678901234567890123456789012345678901234567890123456789",
                               "wrongLength"},
                              {"string as int", ".2.5.1.0", "i", "5", "wrongType"},
                              {"password too short", ".2.41.12.0", "s", "short", "wrongLength"},
                              {"mac of 3 bytes", ".2.40.13.1.3.1.0", "x", "010203", "wrongLength"},
                              {"ip address as string", ".2.4.1.0", "s", "1.2.3.4", "wrongType"},
                              {"read-only", ".2.1.40.0", "i", "1", "notWritable"},
                              {"hidden port", ".2.50.2.1.2.5.0", "i", "1", "notWritable"},
                              {"never served", ".2.1.22.0", "i", "1", "notWritable"},
                              {"reset as string", ".2.8.1.0", "s", "10", "wrongType"}};
  SnmpPeer peer(*box);
  for (const RefusedSet &c : cases) {
    SCOPED_TRACE(c.what);
    std::string oid = std::string(kEnterprise) + c.oid;
    std::string before = peer.get(oid);
    CommandResult r = peer.v2c("snmpset", {oid, c.type, c.value});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
    EXPECT_EQ(peer.get(oid), before);
  }
}

TEST_F(SnmpBox, TwoBindingSetFailingInTheSecondChangesNeither) {
  SnmpPeer peer(*box);
  std::string name = std::string(kEnterprise) + ".2.5.1.0", port = std::string(kEnterprise) + ".2.1.35.0";
  std::string nameBefore = peer.get(name), portBefore = peer.get(port);
  CommandResult r = peer.v2c("snmpset", {name, "s", "changed", port, "i", "70000"});
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_EQ(peer.get(name), nameBefore);
  EXPECT_EQ(peer.get(port), portBefore);
  // A reset in a request that fails elsewhere does nothing either.
  r = peer.v2c("snmpset", {std::string(kEnterprise) + ".2.8.1.0", "i", "10", port, "i", "0"});
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_FALSE(box->waitForExit(2000).has_value()) << "the daemon stopped";
}

TEST_F(SnmpBox, SetIsStoredAndSaved) {
  SnmpPeer peer(*box);
  std::string oid = std::string(kEnterprise) + ".2.1.21.0";
  CommandResult r = peer.v2c("snmpset", {oid, "s", "ops@example.org"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(peer.get(oid), "\"ops@example.org\"\n");
  EXPECT_EQ(box->control({"param", "sys_contact"}), "sys_contact=ops@example.org");
  EXPECT_NE(readTextFile(box->root() + "/etc/params.dat").find(" sys_contact = ops@example.org\n"),
            std::string::npos);
  EXPECT_NE(box->daemonStdout().find("call wrapper sys_contact\ncall wrapper sys_contact\n"
                                     "call wrapper sys_contact\ncall wrapper sys_contact\n"),
            std::string::npos);
}

TEST_F(SnmpBox, AnswersOnlyOnTheManagementInterface) {
  // From inside the box's namespace the agent is reached over "lo" only.
  std::vector<std::string> argv = {
      "ip", "netns", "exec", box->boxNamespace(), "snmpget",           "-v2c", "-c", "we\"ird\\pub", "-t",
      "1",  "-r",    "0",    "127.0.0.1",         ".1.3.6.1.2.1.1.5.0"};
  CommandResult r = runCommand(argv, 20);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
}

// snmptrapd in "lan" logs what it receives; the box sends through the trap call.
TEST_F(SnmpBox, TrapReachesTheDestination) {
  std::string log = box->runDir() + "/snmptrapd.log";
  std::string conf = box->runDir() + "/snmptrapd.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("authCommunity log traps\n", f);
  fclose(f);
  pid_t trapd =
      spawnBackground({"ip", "netns", "exec", box->lanNamespace(), "snmptrapd", "-f", "-n", "-On", "-C", "-c",
                       conf, "-Lf", log, "-F", "TRAP %N|%w|%q|%T|%P|%v\n", "udp:192.0.2.1:162"});
  ASSERT_GT(trapd, 0);
  // Send until snmptrapd, which needs a moment to listen, has logged one.
  bool received = box->waitFor(
      [&] {
        box->control({"snmp-trap", "6", "42"});
        return readTextFile(log).find("TRAP ") != std::string::npos;
      },
      15000);
  kill(trapd, SIGTERM);
  waitpid(trapd, nullptr, 0);
  std::string text = readTextFile(log);
  ASSERT_TRUE(received) << text;
  std::smatch m;
  std::string first = text.substr(text.find("TRAP "));
  ASSERT_TRUE(
      std::regex_search(first, m, std::regex("TRAP ([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|")))
      << first;
  EXPECT_EQ(m[1], ".1.3.6.1.4.1.8072.4") << first; // enterprise
  EXPECT_EQ(m[2], "6") << first;                   // generic
  EXPECT_EQ(m[3], ".42") << first;                 // specific (dotted)
  // The uptime is the device's tick clock: a few seconds into the run.
  long uptime = atol(m[4].str().c_str());
  EXPECT_GT(uptime, 0) << first;
  EXPECT_LT(uptime, 100 * 150) << first;
  EXPECT_NE(m[5].str().find("traps"), std::string::npos) << first; // community
}

// Boxes of their own for the tests that change the agent's credentials or
// stop the daemon.
class SnmpBoxAlone : public SnmpBoxBase {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  bool start(const std::vector<std::string> &params) { return startBox(box, fixture, params); }
  FixtureCopy fixture{"plain"};
  Box box;
};

TEST_F(SnmpBoxAlone, LowerSecurityLevelsAnswerForTheirUsers) {
  ASSERT_TRUE(start(kPlainParams));
  SnmpPeer peer(box);
  CommandResult r =
      peer.run("snmpget", {"-v3", "-u", "Admin", "-l", "noAuthNoPriv", kBoxIp, ".1.3.6.1.2.1.1.5.0"});
  EXPECT_EQ(r.status, 0) << r.output;
  r = peer.run("snmpget", {"-v3", "-u", "User", "-l", "authNoPriv", "-a", "MD5", "-A", "userpass12", kBoxIp,
                           ".1.3.6.1.2.1.1.5.0"});
  EXPECT_EQ(r.status, 0) << r.output;
  // The restricted user reads but does not write.
  r = peer.run("snmpset", {"-v3", "-u", "User", "-l", "authNoPriv", "-a", "MD5", "-A", "userpass12", kBoxIp,
                           std::string(kEnterprise) + ".2.5.1.0", "s", "x"});
  EXPECT_NE(r.status, 0) << r.output;
}

TEST_F(SnmpBoxAlone, ChangedConfigurationTakesEffectOnTheRunningAgent) {
  ASSERT_TRUE(start({}));
  SnmpPeer peer(box);
  EXPECT_EQ(peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "gobrin").status, 0);
  ASSERT_EQ(box.control({"param-set", "snmpv1_community", "fresh"}).rfind("ok", 0), 0u);
  ASSERT_EQ(box.control({"snmp-config-changed"}), "ok");
  bool answered =
      box.waitFor([&] { return peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "fresh").status == 0; }, 15000);
  EXPECT_TRUE(answered);
  EXPECT_NE(peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "gobrin").status, 0);
  // Still bound to the interface after the re-read.
  std::vector<std::string> argv = {
      "ip", "netns", "exec", box.boxNamespace(), "snmpget",           "-v2c", "-c", "fresh", "-t",
      "1",  "-r",    "0",    "127.0.0.1",        ".1.3.6.1.2.1.1.5.0"};
  EXPECT_NE(runCommand(argv, 20).status, 0);
}

struct ResetCase {
  const char *what;
  const char *value;
  bool stops;
  bool keepsFile;
};

class SnmpBoxReset : public SnmpBoxAlone, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(SnmpBoxReset, ActsOnTheValue) {
  ASSERT_TRUE(start({}));
  SnmpPeer peer(box);
  CommandResult r =
      peer.v2c("snmpset", {std::string(kEnterprise) + ".2.8.1.0", "i", GetParam().value}, "gobrin");
  EXPECT_EQ(r.status, 0) << r.output;
  std::optional<int> exited = box.waitForExit(GetParam().stops ? 15000 : 2500);
  EXPECT_EQ(exited.has_value(), GetParam().stops);
  struct stat st;
  EXPECT_EQ(stat((box.root() + "/etc/params.dat").c_str(), &st) == 0, GetParam().keepsFile);
}

INSTANTIATE_TEST_SUITE_P(Values, SnmpBoxReset,
                         ::testing::Values(ResetCase{"restart", "10", true, true},
                                           ResetCase{"factory reset", "9", true, false},
                                           ResetCase{"other value", "5", false, true}),
                         [](const ::testing::TestParamInfo<ResetCase> &info) {
                           return readableCaseName(info.index, info.param.what);
                         });

} // namespace

namespace {

// A product with IPv4 VLANs and the management VLAN on: start-up makes the
// VLAN device, the agent binds to it and answers there, and not on the
// untagged interface.
TEST_F(SnmpBoxAlone, AnswersOnTheManagementVlan) {
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "product_id", "product_id=339")) << fixture.error();
  ASSERT_TRUE(start({"ip4vlan_mgmt = on", "ip4vlan_mgmt_id = 7", "ip4vlan_mgmt_untag = off"}));
  EXPECT_NE(box.daemonStdout().find("rc:0"), std::string::npos) << box.daemonStdout();
  // The VLAN's peer end "v7" in "lan" carries a host of its own.
  auto inLan = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 20);
  };
  ASSERT_EQ(inLan({"ip", "addr", "add", "192.0.2.99/32", "dev", "v7"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "v7", "up"}).status, 0);
  ASSERT_EQ(inLan({"ip", "route", "add", "192.0.2.10/32", "dev", "v7", "src", "192.0.2.99"}).status, 0);
  SnmpPeer peer(box);
  CommandResult r = peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "gobrin");
  EXPECT_EQ(r.status, 0) << r.output;
  // Through the untagged interface the agent does not answer.
  ASSERT_EQ(inLan({"ip", "route", "del", "192.0.2.10/32"}).status, 0);
  r = peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "gobrin");
  EXPECT_NE(r.status, 0) << r.output;
}

} // namespace
