// The agent's configuration file "/var/snmpd.conf", made from the parameters.
//
// buildSnmpdConf turns plain values into the file's text and is free of any
// state; writeSnmpdConf reads the parameters and the product identity, writes
// the file (mode 0600 from its creation, replaced atomically) and publishes the
// trap destinations. Every value from outside is written so that it stays one
// word or one line: control characters (line breaks included) are dropped, and
// words that need quotes get them with backslash escapes.
#pragma once

#include <atomic>
#include <stdint.h>
#include <string>

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::snmp {

// The parameters that give the system group's contact and location texts.
constexpr const char *kSysContactParam = "sys_contact";
constexpr const char *kSysLocationParam = "sys_descr";

// The text of one of them as the agent serves it (control characters
// dropped, as in the file); empty when the parameter is missing.
std::string systemText(const params::ParamTable &t, const char *key);

// One SNMPv3 user (the administrator or the restricted user).
struct SnmpUserConf {
  std::string rightsKey;  // "readwrite", "readonly", "---"
  std::string name;       // empty: no user
  std::string password;   // empty: noauth
  std::string hashText;   // "MD5" or "SHA"
  std::string cipherKey;  // "---", "aes", "des"
  std::string cipherText; // "AES" or "DES"
  std::string passphrase; // empty: the password serves as passphrase
};

// One trap destination as the parameters give it.
struct TrapSinkConf {
  bool present = false; // both parameters exist and are not hidden
  std::string address;  // dotted IPv4 text
  std::string community;
};

struct SnmpdConfInput {
  bool ipv6 = false;
  bool v3 = false;
  SnmpUserConf admin, any;
  bool v1 = false;
  bool v1ReadOnly = false;
  std::string community;
  TrapSinkConf sinks[2];
  std::string sysName;     // empty: defaultName
  std::string defaultName; // the product's default device name
  std::string sysDescr;    // the whole sysDescr text
  std::string sysContact;  // empty: no line
  std::string sysLocation; // empty: no line
};

struct SnmpdConf {
  std::string text;
  int32_t trapsSent[2] = {-1, -1}; // 0 for a destination written, else -1
  bool trapSink = false;           // at least one trapsink line
};

// The shortest password or passphrase the agent library accepts for a user.
constexpr size_t kMinUsmSecretLength = 8;

SnmpdConf buildSnmpdConf(const SnmpdConfInput &in);

// The values of in, read from the table and the product identity.
SnmpdConfInput readSnmpdConfInput(const params::ParamTable &table);

// "QEL <product>; SN <serial>, HW <major>.<minor>, FW <firmware>, SW <v>.<r>.<s>"
std::string productSysDescr();

// The file's appliance path.
constexpr const char *kSnmpdConfPath = "/var/snmpd.conf";

// Traps sent per destination since the file was last written; -1: the
// destination is not configured. The Notify task adds to them.
extern std::atomic<int32_t> trapsSent[2];
// True once a written file held a trap destination; follows every rewrite.
extern std::atomic<bool> trapSinkConfigured;

// Writes the file from the running table. True when written; *trapSink (may be
// null) is set to true when a trapsink line was written and is never cleared.
// On failure nothing else changes.
bool writeSnmpdConf(bool *trapSink);
bool writeSnmpdConf(const params::ParamTable &table, const char *path, bool *trapSink);

} // namespace vym::snmp
