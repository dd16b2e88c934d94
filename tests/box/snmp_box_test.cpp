// The SNMP agent in the simulated box, asked by net-snmp's own tools from the
// "lan" namespace: versions and security levels, the enterprise subtree as a
// whole, SETs and their refusals, the interface binding, traps to snmptrapd,
// a changed configuration, and the reset object.
#include <ctype.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/case_name.h"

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
    "trapcommu_1 = traps",        "pop3_poll = 17",
    "pop3_port = 1110",           "smtp_port = 2525",
    "pop3_srv = pop.example.org", "smtp_srv = smtp.example.org",
    "kiv_poffdura_2 = 9",         "kiv_poffdura_3 = 11",
    "auth_pwd = dot1x-secret",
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

// One object a walk must return, as the golden listing gives it.
struct ExpectedObject {
  std::string type;                 // "INTEGER", "OCTET STRING", "IpAddress"
  std::string constant;             // the value of a constant, else empty
  std::optional<std::string> param; // a parameter's text as the box gives it
};
using ExpectedWalk = std::map<std::string, ExpectedObject, decltype(&lessByOid)>;

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string replaced(std::string text, const std::string &n) {
  for (size_t at; (at = text.find("<n>")) != std::string::npos;)
    text.replace(at, 3, n);
  return text;
}

// The parameter's text when the box has it (it is not hidden on this
// product), else nullopt: asked on the box's control socket directly, as the
// walk asks hundreds.
std::optional<std::string> boxParam(Box &box, const std::string &key) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = box.root() + "/sim/control.sock";
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string answer;
  timeval limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string line = "param " + key + "\n";
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char buffer[512];
    ssize_t n;
    while (answer.find('\n') == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
      answer.append(buffer, static_cast<size_t>(n));
  }
  if (fd >= 0)
    close(fd);
  if (answer.rfind(key + "=", 0) != 0)
    return std::nullopt;
  answer.erase(0, key.size() + 1);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.pop_back();
  return answer;
}

// The objects a walk of this box must return, from snmp_objects.golden: the
// constants and identity values always, a parameter while the box has it (the
// rows of the USB device table exist as far as the running USB server sized
// them, which the box tells as well).
ExpectedWalk expectedObjects(Box &box) {
  ExpectedWalk out(&lessByOid);
  std::ifstream in(std::string(VYM_SOURCE_DIR) + "/tests/box/snmp_objects.golden");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> cells;
    std::stringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, '|');)
      cells.push_back(trimmed(cell));
    if (cells.size() != 5) {
      ADD_FAILURE() << line;
      continue;
    }
    int first = 0, last = 0;
    if (cells[2] != "-")
      sscanf(cells[2].c_str(), "%d..%d", &first, &last);
    for (int n = first; n <= last; ++n) {
      std::string row = std::to_string(n);
      std::string key = replaced(cells[1], row);
      std::optional<std::string> param = cells[4] == "product" ? boxParam(box, key) : std::nullopt;
      if (cells[4] == "always" || param.has_value())
        out[std::string(kEnterprise) + "." + replaced(cells[0], row) + ".0"] =
            ExpectedObject{cells[3], key[0] == '=' ? key.substr(1) : std::string(), param};
    }
  }
  return out;
}

// The walked objects with their values as printed ("TYPE: value").
std::map<std::string, std::string> walkedObjects(const std::string &output) {
  std::map<std::string, std::string> out;
  std::regex line("^(\\.[0-9.]+) = (.*)$");
  std::smatch m;
  std::stringstream in(output);
  for (std::string text; std::getline(in, text);)
    if (std::regex_match(text, m, line))
      out[m[1]] = m[2];
  return out;
}

// True when a parameter's number, plain text or address, as the box gives it,
// is what the walk printed (other forms are not compared).
bool paramMatches(const std::string &value, const std::string &text) {
  bool number = std::regex_match(text, std::regex("-?[0-9]+"));
  if (value.rfind("INTEGER: ", 0) == 0)
    return !number || value == "INTEGER: " + text;
  if (value.rfind("IpAddress: ", 0) == 0)
    return value == "IpAddress: " + text;
  if (value.rfind("STRING: \"", 0) == 0 && text != "****" && text.find_first_of("\\\"") == std::string::npos)
    return value == "STRING: \"" + text + "\"";
  if (value == "\"\"")
    return text.empty();
  return true;
}

// The value's type as snmpwalk prints it (an empty string has none).
bool typeMatches(const std::string &value, const ExpectedObject &e) {
  if (e.type == "OCTET STRING")
    return value == "\"\"" || value.rfind("STRING: ", 0) == 0 || value.rfind("Hex-STRING: ", 0) == 0;
  if (e.type == "INTEGER")
    return e.constant.empty() ? value.rfind("INTEGER: ", 0) == 0 : value == "INTEGER: " + e.constant;
  return value.rfind(e.type + ": ", 0) == 0;
}

TEST_F(SnmpBox, WalksReturnEveryServedObjectAndNothingElse) {
  ExpectedWalk expected = expectedObjects(*box);
  ASSERT_GT(expected.size(), 150u);
  for (const char *tool : {"snmpwalk", "snmpbulkwalk"}) {
    SCOPED_TRACE(tool);
    CommandResult r = SnmpPeer(*box).v2c(tool, {kEnterprise});
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> walked = walkedObjects(r.output);
    std::vector<std::string> missing, extra, wrong;
    for (const auto &e : expected)
      if (walked.count(e.first) == 0)
        missing.push_back(e.first);
    for (const auto &w : walked) {
      auto e = expected.find(w.first);
      if (e == expected.end())
        extra.push_back(w.first + " = " + w.second);
      else if (!typeMatches(w.second, e->second) ||
               (e->second.param.has_value() && !paramMatches(w.second, *e->second.param)))
        wrong.push_back(w.first + " = " + w.second + " (" + e->second.type + " " + e->second.constant + " " +
                        e->second.param.value_or("") + ")");
    }
    EXPECT_TRUE(missing.empty()) << "missing " << missing.size() << ", first " << missing.front();
    EXPECT_TRUE(extra.empty()) << "extra " << extra.size() << ", first " << extra.front();
    EXPECT_TRUE(wrong.empty()) << "wrong type or value " << wrong.size() << ", first " << wrong.front();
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
      {".2.11.20.0", "\"****\""}, // the 802.1X password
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
  // An object this product does not serve is missing as an object; a wrong
  // instance of one it serves is a missing instance.
  const std::pair<const char *, const char *> cases[] = {
      {".2.4.1", "No Such Object"},
      {".2.50.2.1.2.5.0", "No Such Object"}, // a port the product lacks
      {".2.50.2.1.2.5.1", "No Such Object"},
      {".2.1.22.0", "No Such Object"}, // never served
      {".2.50.2.1.7.1.0", "No Such Object"},
      {".2.4.1.1", "No Such Instance"},
      {".2.4.1.0.0", "No Such Instance"},
      {".2.50.1.1.3", "No Such Instance"},
      {".2.8.1.5", "No Such Instance"},
      {".2.1.9.1", "No Such Instance"},
      {".1.3.6.1.2.1.43.5.1.1.3.2", "No Such Instance"},
      {".1.3.6.1.2.1.1.4.1", "No Such Instance"},
  };
  for (const auto &c : cases) {
    std::string full = strncmp(c.first, ".1.3.6.1.2", 10) == 0 ? c.first : std::string(kEnterprise) + c.first;
    EXPECT_EQ(peer.get(full).rfind(c.second, 0), 0u) << full << ": " << peer.get(full);
  }
  // GETNEXT from the last port a product has skips its hidden ports and the
  // columns it lacks.
  ExpectedWalk expected = expectedObjects(*box);
  std::string last = std::string(kEnterprise) + ".2.50.2.1.2.4.0";
  auto next = expected.upper_bound(last);
  ASSERT_NE(next, expected.end());
  CommandResult r = peer.v2c("snmpgetnext", {last});
  EXPECT_EQ(r.output.rfind(next->first + " = ", 0), 0u) << r.output << "expected " << next->first;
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

// Hand-built SNMP messages, for values the net-snmp tools will not send.
using Bytes = std::string;

Bytes ber(uint8_t tag, const Bytes &content) {
  Bytes out(1, static_cast<char>(tag));
  if (content.size() > 127) {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
  }
  out += static_cast<char>(content.size() & 0xff);
  return out + content;
}

// "1.3.6.1.4.1.32473." + sub as an encoded OBJECT IDENTIFIER.
Bytes enterpriseOid(std::initializer_list<unsigned> sub) {
  Bytes content = {0x2b, 6, 1, 4, 1, static_cast<char>(0x81), static_cast<char>(0xfd), 0x59};
  for (unsigned s : sub) {
    if (s >= 128)
      content += static_cast<char>(0x80 | (s >> 7));
    content += static_cast<char>(s & 0x7f);
  }
  return ber(0x06, content);
}

// A v2c SetRequest of the given bindings (name, encoded value).
Bytes v2cSet(const std::string &community, const std::vector<std::pair<Bytes, Bytes>> &bindings) {
  Bytes list;
  for (const auto &b : bindings)
    list += ber(0x30, b.first + b.second);
  Bytes pdu =
      ber(0xa3, ber(0x02, "\x21") + ber(0x02, Bytes(1, 0)) + ber(0x02, Bytes(1, 0)) + ber(0x30, list));
  return ber(0x30, ber(0x02, "\x01") + ber(0x04, community) + pdu);
}

// Sends a message from "lan" to the agent and gives the reply's bytes ("" when
// none came within 3 s).
const char *kUdpClient = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(bytes.fromhex(sys.argv[2]), (sys.argv[1], 161))
try:
    print(s.recvfrom(65536)[0].hex())
except socket.timeout:
    pass
)";

std::string hexOf(const Bytes &message) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : message) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

Bytes sendToAgent(const Box &box, const Bytes &message) {
  std::string hex = hexOf(message);
  CommandResult r =
      runCommand({"ip", "netns", "exec", box.lanNamespace(), "python3", "-c", kUdpClient, kBoxIp, hex}, 20);
  Bytes out;
  for (size_t i = 0; i + 1 < r.output.size() && isxdigit(static_cast<unsigned char>(r.output[i])); i += 2)
    out += static_cast<char>(std::stoi(r.output.substr(i, 2), nullptr, 16));
  return out;
}

// The error status and index of a v1/v2c reply; {-1, -1} when it is none.
std::pair<int, int> replyError(const Bytes &reply) {
  size_t pos = 0;
  auto enter = [&](uint8_t tag) {
    if (pos + 2 > reply.size() || static_cast<uint8_t>(reply[pos]) != tag)
      return false;
    uint8_t len = static_cast<uint8_t>(reply[pos + 1]);
    pos += 2 + (len & 0x80 ? (len & 0x7f) : 0);
    return true;
  };
  auto skip = [&](uint8_t tag) {
    size_t at = pos;
    if (!enter(tag))
      return false;
    uint8_t len = static_cast<uint8_t>(reply[at + 1]);
    size_t n = len;
    if (len & 0x80) {
      n = 0;
      for (size_t i = 0; i < (len & 0x7fu); ++i)
        n = (n << 8) | static_cast<uint8_t>(reply[at + 2 + i]);
    }
    pos += n;
    return pos <= reply.size();
  };
  auto small = [&]() {
    if (pos + 3 > reply.size() || reply[pos] != 0x02 || reply[pos + 1] != 1)
      return -1;
    pos += 3;
    return static_cast<int>(static_cast<uint8_t>(reply[pos - 1]));
  };
  if (!enter(0x30) || !skip(0x02) || !skip(0x04) || !enter(0xa2) || !skip(0x02))
    return {-1, -1};
  int status = small();
  int index = small();
  return {status, index};
}

// What became of a hand-built message: the reply's error status and index as
// replyError gives them, or kUnparsable when no reply came and the agent
// counted the message as an ASN.1 parse error (snmpInASNParseErrs rose by one).
const std::pair<int, int> kUnparsable = {-2, -2};

std::pair<int, int> sendAndAccount(const Box &box, const SnmpPeer &peer, const Bytes &message) {
  const std::string parseErrors = ".1.3.6.1.2.1.11.6.0";
  std::string before = peer.get(parseErrors);
  std::pair<int, int> error = replyError(sendToAgent(box, message));
  std::string after = peer.get(parseErrors);
  if (error == std::make_pair(-1, -1) && isdigit(static_cast<unsigned char>(before[0])) &&
      strtoul(after.c_str(), nullptr, 10) == strtoul(before.c_str(), nullptr, 10) + 1)
    return kUnparsable;
  return error;
}

// Where the agent library's long has 64 bits (the host), it hands an INTEGER
// of up to eight bytes on, and only the low 32 bits are kept: 2^32+7 would
// reach pop3_poll as 7, 2^32+10 the reset object as a restart. Such bindings
// are refused with wrongValue (10) and change nothing. Where its long has 32
// bits (the target), the library itself drops a message with an INTEGER of
// more than four bytes, unanswered, as an ASN.1 parse error, so nothing
// reaches the agent's objects: that is a refusal too, and the only one there.
TEST_F(SnmpBox, IntegersWiderThan32BitsAreRefused) {
  SnmpPeer peer(*box);
  std::string poll = std::string(kEnterprise) + ".2.25.8.2.0";
  std::string before = peer.get(poll);
  const Bytes wide7 = ber(0x02, Bytes("\x01\x00\x00\x00\x07", 5));
  const Bytes wide10 = ber(0x02, Bytes("\x01\x00\x00\x00\x0a", 5));
  const Bytes padded7 = ber(0x02, Bytes("\x00\x00\x00\x00\x07", 5));
  const std::string community = "we\"ird\\pub";
  struct Case {
    const char *what;
    Bytes message;
    std::pair<int, int> error;
  } cases[] = {
      {"pop3_poll 2^32+7", v2cSet(community, {{enterpriseOid({2, 25, 8, 2, 0}), wide7}}), {10, 1}},
      {"reset 2^32+10", v2cSet(community, {{enterpriseOid({2, 8, 1, 0}), wide10}}), {10, 1}},
      {"second binding wide",
       v2cSet(community,
              {{enterpriseOid({2, 5, 1, 0}), ber(0x04, "wide")}, {enterpriseOid({2, 25, 8, 2, 0}), wide7}}),
       {10, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::pair<int, int> outcome = sendAndAccount(*box, peer, c.message);
    EXPECT_TRUE(outcome == c.error || outcome == kUnparsable) << outcome.first << ", " << outcome.second;
  }
  EXPECT_EQ(peer.get(poll), before);
  EXPECT_NE(peer.get(std::string(kEnterprise) + ".2.5.1.0"), "\"wide\"\n");
  EXPECT_FALSE(box->waitForExit(2000).has_value()) << "the daemon stopped";
  // The same value in five bytes, but within 32 bits, is taken where the
  // library parses it.
  std::pair<int, int> padded =
      sendAndAccount(*box, peer, v2cSet(community, {{enterpriseOid({2, 25, 8, 2, 0}), padded7}}));
  if (padded == kUnparsable) {
    EXPECT_EQ(peer.get(poll), before);
    return;
  }
  EXPECT_EQ(padded, std::make_pair(0, 0));
  EXPECT_EQ(peer.get(poll), "7\n");
  EXPECT_EQ(replyError(sendToAgent(
                *box, v2cSet(community, {{enterpriseOid({2, 25, 8, 2, 0}),
                                          ber(0x02, Bytes(1, static_cast<char>(atoi(before.c_str()))))}}))),
            std::make_pair(0, 0));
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

// A request whose other binding the library refuses only in a later phase:
// the parameter was checked in RESERVE1 and must still end up unchanged.
TEST_F(SnmpBox, SetFailingInALaterPhaseChangesNothing) {
  SnmpPeer peer(*box);
  std::string name = std::string(kEnterprise) + ".2.5.1.0";
  std::string before = peer.get(name);
  // usmUserAuthKeyChange of a user that does not exist.
  const std::string keyChange = ".1.3.6.1.6.3.15.1.2.2.1.6.5.128.0.31.136.1.4.110.111.112.101";
  for (bool parameterFirst : {true, false}) {
    SCOPED_TRACE(parameterFirst ? "parameter first" : "parameter second");
    std::vector<std::string> param = {name, "s", "later"}, other = {keyChange, "x", "0102030405060708"};
    std::vector<std::string> args = parameterFirst ? param : other;
    const std::vector<std::string> &rest = parameterFirst ? other : param;
    args.insert(args.end(), rest.begin(), rest.end());
    size_t from = box->daemonStdout().size();
    CommandResult r = peer.v2c("snmpset", args);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("inconsistentName"), std::string::npos) << r.output;
    // The parameter went through RESERVE1 and RESERVE2, then FREE.
    EXPECT_EQ(box->daemonStdout().substr(from),
              "call wrapper sys_name\ncall wrapper sys_name\ncall wrapper sys_name\n");
    EXPECT_EQ(peer.get(name), before);
  }
  EXPECT_EQ(readTextFile(box->root() + "/etc/params.dat").find("sys_name = later"), std::string::npos);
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

// An encrypted SNMPv3 SET reaches its parameter: its bindings are checked
// once the library has decrypted them.
TEST_F(SnmpBox, EncryptedSetIsTaken) {
  SnmpPeer peer(*box);
  std::string poll = std::string(kEnterprise) + ".2.25.8.2.0";
  std::string before = peer.get(poll);
  auto v3set = [&](const std::string &value) {
    return peer.run("snmpset", {"-v3", "-u", "Admin", "-l", "authPriv", "-a", "SHA", "-A", "adminpass1", "-x",
                                "AES", "-X", "adminphrase", kBoxIp, poll, "i", value});
  };
  CommandResult r = v3set("33");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(peer.get(poll), "33\n");
  while (!before.empty() && before.back() == '\n')
    before.pop_back();
  EXPECT_EQ(v3set(before).status, 0);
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

// sysContact and sysLocation follow the parameters, also once they are
// cleared and the configuration is read again, and take no write of their own.
TEST_F(SnmpBoxAlone, SystemTextsFollowTheParameters) {
  ASSERT_TRUE(start({"sys_contact = first contact", "sys_descr = first place"}));
  SnmpPeer peer(box);
  const std::string contact = ".1.3.6.1.2.1.1.4.0", location = ".1.3.6.1.2.1.1.6.0";
  auto get = [&](const std::string &oid) { return peer.v2c("snmpget", {"-Oqv", oid}, "gobrin").output; };
  EXPECT_EQ(get(contact), "\"first contact\"\n");
  EXPECT_EQ(get(location), "\"first place\"\n");
  CommandResult r = peer.v2c(
      "snmpset",
      {std::string(kEnterprise) + ".2.1.21.0", "s", "", std::string(kEnterprise) + ".2.1.1.0", "s", ""},
      "gobrin");
  ASSERT_EQ(r.status, 0) << r.output;
  size_t rereads = box.daemonStderr().size();
  ASSERT_EQ(box.control({"snmp-config-changed"}), "ok");
  ASSERT_TRUE(
      box.waitFor([&] { return box.daemonStderr().find("restarted", rereads) != std::string::npos; }, 15000))
      << box.daemonStderr();
  EXPECT_EQ(get(contact), "\"\"\n");
  EXPECT_EQ(get(location), "\"\"\n");
  // A write that no parameter would keep is refused.
  r = peer.v2c("snmpset", {contact, "s", "lost"}, "gobrin");
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("notWritable"), std::string::npos) << r.output;
  EXPECT_EQ(get(contact), "\"\"\n");
  // A parameter changed by any road is served at once.
  ASSERT_EQ(box.control({"param-set", "sys_contact", "second contact"}).rfind("ok", 0), 0u);
  EXPECT_EQ(get(contact), "\"second contact\"\n");
}

// Sends each message of argv[3:] (hex) argv[2] times to the agent, without
// waiting for answers.
const char *kUdpFlood = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
messages = [bytes.fromhex(m) for m in sys.argv[3:]]
for i in range(int(sys.argv[2])):
    for m in messages:
        s.sendto(m, (sys.argv[1], 161))
)";

size_t lineCount(const std::string &text, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < text.size(); ++i)
    n += text[i] == '\n';
  return n;
}

// A flood of refused and malformed messages leaves a handful of log lines,
// not one per message.
TEST_F(SnmpBoxAlone, RefusedMessagesDoNotFloodTheLog) {
  ASSERT_TRUE(start({}));
  SnmpPeer peer(box);
  const std::vector<Bytes> messages = {
      v2cSet("wrong", {{enterpriseOid({2, 5, 1, 0}), ber(0x04, "x")}}),
      v2cSet("gobrin", {{enterpriseOid({2, 25, 8, 2, 0}), ber(0x02, Bytes("\x01\x00\x00\x00\x07", 5))}}),
      ber(0x30, ber(0x02, "\x01") + ber(0x04, "gobrin") + ber(0xa3, ber(0x02, "\x01"))),
      Bytes("\x30\x84\xff\xff\xff\xff", 6),
      ber(0x30, ber(0x02, "\x03") + ber(0x30, "") + ber(0x04, "")),
  };
  std::vector<std::string> argv = {"ip",      "netns", "exec", box.lanNamespace(), "python3", "-c",
                                   kUdpFlood, kBoxIp,  "100"};
  for (const Bytes &m : messages)
    argv.push_back(hexOf(m));
  size_t before = box.daemonStderr().size();
  ASSERT_EQ(runCommand(argv, 60).status, 0);
  for (int i = 0; i < 5; ++i) {
    peer.run("snmpget", {"-v3", "-u", "Admin", "-l", "authNoPriv", "-a", "SHA", "-A", "wrongpass1", kBoxIp,
                         ".1.3.6.1.2.1.1.5.0"});
    peer.run("snmpget", {"-v3", "-u", "Nobody", "-l", "noAuthNoPriv", kBoxIp, ".1.3.6.1.2.1.1.5.0"});
    peer.run("snmpget", {"-v1", "-c", "wrong", kBoxIp, ".1.3.6.1.2.1.1.5.0"});
    peer.v2c("snmpset", {std::string(kEnterprise) + ".2.1.35.0", "i", "0"}, "gobrin");
    peer.v2c("snmpset", {std::string(kEnterprise) + ".2.1.40.0", "i", "0"}, "gobrin");
    peer.v2c("snmpset", {".1.3.6.1.2.1.1.4.0", "s", "x"}, "gobrin");
    peer.v2c("snmpset", {".1.3.6.1.2.1.1.5.0", "i", "3"}, "gobrin");
    peer.v2c("snmpget", {".1.3.6.1.9.9.9"}, "gobrin");
  }
  // The agent answers in order: once this is answered, the flood was read.
  EXPECT_TRUE(
      box.waitFor([&] { return peer.v2c("snmpget", {".1.3.6.1.2.1.1.5.0"}, "gobrin").status == 0; }, 30000));
  std::string log = box.daemonStderr();
  EXPECT_LE(lineCount(log, before), 25u) << log.substr(before, 4000);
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
