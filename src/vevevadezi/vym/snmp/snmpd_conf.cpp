#include "vevevadezi/vym/snmp/snmpd_conf.h"

#include <stdio.h>
#include <strings.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/string_param.h"

namespace vym::snmp {

std::atomic<int32_t> trapsSent[2] = {{-1}, {-1}};
std::atomic<bool> trapSinkConfigured{false};

namespace {

// The text between the given quotes, backslash-escaping the quote and the
// backslash, as the library's word reader takes them back.
std::string quoted(const std::string &s, char quote) {
  std::string out(1, quote);
  for (char c : text::withoutControlCharacters(s)) {
    if (c == quote || c == '\\')
      out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

// One word of a directive: as it is when it holds nothing that would split or
// quote it, else double-quoted. An empty word stays empty (a quoted empty word
// would be a valid, empty community or name).
std::string word(const std::string &s) {
  std::string line = text::withoutControlCharacters(s);
  if (line.find_first_of(" \t\"'\\#") == std::string::npos)
    return line;
  return quoted(line, '"');
}

// A community of rocommunity/rwcommunity: the library reads its word twice
// (the directive, then the source mapping made from it), so a backslash is
// escaped for both readings.
std::string communityWord(const std::string &s) {
  std::string line = text::withoutControlCharacters(s);
  if (line.find_first_of(" \t\"'\\#") == std::string::npos)
    return line;
  std::string out = "\"";
  for (char c : line) {
    if (c == '\\')
      out += "\\\\\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out + "\"";
}

void appendUser(std::string &out, const SnmpUserConf &u) {
  const char *access = nullptr;
  if (strcasecmp(u.rightsKey.c_str(), "readwrite") == 0)
    access = "rwuser";
  else if (strcasecmp(u.rightsKey.c_str(), "readonly") == 0)
    access = "rouser";
  std::string name = text::withoutControlCharacters(u.name),
              password = text::withoutControlCharacters(u.password),
              passphrase = text::withoutControlCharacters(u.passphrase);
  // The access directive's name is read twice by the library, and no quoting
  // gives a quote or backslash back intact: such a name cannot log in, so
  // its user is not written.
  if (access == nullptr || name.empty() || name.find_first_of("\"\\") != std::string::npos)
    return;
  // The library refuses a user whose secret is too short, and a refused user
  // could keep the keys of an earlier file: such a user is left out whole.
  if (!password.empty() && password.size() < kMinUsmSecretLength)
    return;
  bool priv = !password.empty() && strcasecmp(u.cipherKey.c_str(), "---") != 0;
  if (priv && !passphrase.empty() && passphrase.size() < kMinUsmSecretLength)
    return;
  std::string line = "createUser " + word(name);
  const char *level = "noauth";
  if (!password.empty()) {
    line += " " + text::withoutControlCharacters(u.hashText) + " " + quoted(password, '\'');
    level = "auth";
    if (priv) {
      line += " " + text::withoutControlCharacters(u.cipherText);
      // Without a passphrase the library takes the password for privacy too.
      if (!passphrase.empty())
        line += " " + quoted(passphrase, '\'') + " ";
      level = "priv";
    }
  }
  out += line + "\n" + access + " " + quoted(name, '"') + " " + level + "\n";
}

} // namespace

SnmpdConf buildSnmpdConf(const SnmpdConfInput &in) {
  SnmpdConf conf;
  std::string &out = conf.text;
  out = in.ipv6 ? "agentaddress udp:161,udp6:161\n" : "agentaddress udp:161\n";
  if (in.v3) {
    appendUser(out, in.admin);
    appendUser(out, in.any);
  }
  if (in.v1) {
    char letter = in.v1ReadOnly ? 'o' : 'w';
    std::string community = communityWord(in.community);
    out += std::string("r") + letter + "community  " + community + "\n";
    if (in.ipv6)
      out += std::string("r") + letter + "community6 " + community + "\n";
  }
  for (int n = 0; n < 2; ++n) {
    const TrapSinkConf &s = in.sinks[n];
    if (s.present && !text::withoutControlCharacters(s.community).empty() && !s.address.empty() &&
        s.address != "0.0.0.0") {
      out += "trapsink " + word(s.address) + " " + word(s.community) + "\n";
      conf.trapSink = true;
      conf.trapsSent[n] = 0;
    }
  }
  out += "sysObjectID .1.3.6.1.4.1.32473.1.1\n";
  out += "sysName     " + text::withoutControlCharacters(in.sysName.empty() ? in.defaultName : in.sysName) +
         "\n";
  out += "sysDescr    " + text::withoutControlCharacters(in.sysDescr) + "\n";
  if (!text::withoutControlCharacters(in.sysContact).empty())
    out += "sysContact  " + text::withoutControlCharacters(in.sysContact) + "\n";
  if (!text::withoutControlCharacters(in.sysLocation).empty())
    out += "sysLocation " + text::withoutControlCharacters(in.sysLocation) + "\n";
  return conf;
}

namespace {

std::string textOf(const params::ParamTable &t, const char *key) {
  const auto *p = params::paramAs<params::StringParam>(t.find(key));
  return p != nullptr ? p->value() : std::string();
}

bool isOn(const params::ParamTable &t, const char *key) {
  const params::Param *p = t.find(key);
  return p != nullptr && p->isOn();
}

const params::P3List *listOf(const params::ParamTable &t, const std::string &key) {
  return params::paramAs<params::P3List>(t.find(key.c_str()));
}

SnmpUserConf userOf(const params::ParamTable &t, const std::string &prefix) {
  SnmpUserConf u;
  if (const params::P3List *rights = listOf(t, prefix + "rights"))
    u.rightsKey = rights->currentKey();
  u.name = textOf(t, (prefix + "name").c_str());
  u.password = textOf(t, (prefix + "pwd").c_str());
  u.passphrase = textOf(t, (prefix + "passphrase").c_str());
  if (const params::P3List *hash = listOf(t, prefix + "hash"))
    u.hashText = hash->currentText();
  if (const params::P3List *cipher = listOf(t, prefix + "cipher")) {
    u.cipherKey = cipher->currentKey();
    u.cipherText = cipher->currentText();
  }
  return u;
}

} // namespace

std::string systemText(const params::ParamTable &t, const char *key) {
  return text::withoutControlCharacters(textOf(t, key));
}

std::string productSysDescr() {
  const config::ProductInfo &p = config::productInfo();
  const config::SoftwareInfo &s = config::softwareInfo();
  char text[512];
  snprintf(text, sizeof text, "QEL %s; SN %03u%04u%02u%05u, HW %u.%u, FW %u, SW %u.%u.%u", p.product_name,
           p.hw_project, p.year, p.month, p.serial_no, p.hw_major, p.hw_minor,
           config::firmwareInfo().firmware_version, s.version, s.release, s.subrelease);
  return text;
}

SnmpdConfInput readSnmpdConfInput(const params::ParamTable &t) {
  SnmpdConfInput in;
  in.ipv6 = isOn(t, "ipv6");
  in.v3 = isOn(t, "snmpv3");
  in.admin = userOf(t, "admin_");
  in.any = userOf(t, "any_");
  in.v1 = isOn(t, "snmpv1");
  in.v1ReadOnly = isOn(t, "snmpv1_ronly");
  in.community = textOf(t, "snmpv1_community");
  for (int n = 0; n < 2; ++n) {
    const params::Param *community = t.find("trapcommu_", 10, n + 1);
    const params::Param *address = t.find("trapto_", 7, n + 1);
    TrapSinkConf &s = in.sinks[n];
    s.present = community != nullptr && address != nullptr;
    if (s.present) {
      s.community = community->fileText();
      s.address = address->fileText();
    }
  }
  in.sysName = textOf(t, "sys_name");
  in.defaultName = config::productInfo().default_name;
  in.sysDescr = productSysDescr();
  in.sysContact = textOf(t, kSysContactParam);
  in.sysLocation = textOf(t, kSysLocationParam);
  return in;
}

bool writeSnmpdConf(const params::ParamTable &table, const char *path, bool *trapSink) {
  SnmpdConf conf = buildSnmpdConf(readSnmpdConfInput(table));
  // The file holds secrets: it exists with mode 0600 from its first byte on.
  if (files::replaceFileAtomically(path, conf.text, 0600) != 1)
    return false;
  for (int n = 0; n < 2; ++n)
    trapsSent[n].store(conf.trapsSent[n]);
  trapSinkConfigured.store(conf.trapSink);
  if (conf.trapSink && trapSink != nullptr)
    *trapSink = true;
  return true;
}

bool writeSnmpdConf(bool *trapSink) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return false;
  return writeSnmpdConf(*table, kSnmpdConfPath, trapSink);
}

} // namespace vym::snmp
