// The access protection at start-up and stop: the trial mode, the ACCEPT
// rules of the IP and MAC filter entries and the DROP rule, on IPv4 and IPv6.
#include "vevevadezi/vym/netsvc/ip_filter.h"

#include <arpa/inet.h>
#include <array>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_table.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {

// The longest IP filter text that is parsed.
constexpr size_t kMaxPatternLength = 64;
// The ICMPv6 types of neighbour discovery that a host needs: router
// advertisement, neighbour solicitation and neighbour advertisement.
constexpr uint8_t kNeighbourDiscoveryTypes[] = {134, 135, 136};

std::string paramText(params::ParamTable &table, const std::string &name) {
  params::Param *p = table.find(name.c_str());
  return p != nullptr ? p->fileText() : std::string();
}

bool paramOn(params::ParamTable &table, const std::string &name) {
  params::Param *p = table.find(name.c_str());
  return p != nullptr && p->isOn();
}

bool paramHasValue(params::ParamTable &table, const std::string &name) {
  params::Param *p = table.find(name.c_str());
  return p != nullptr && p->hasValue();
}

void saveParameters(params::ParamTable &table) {
  if (table.save(params::ParamTable::kFile) != 0)
    perror("IP filter: /etc/params.dat");
}

// Entry n of a filter family is used when "<on-family><n>" is on and
// "<family><n>" has a value.
template <class Visit>
void forEachEnabledEntry(params::ParamTable &table, const char *family, const char *onFamily, Visit visit) {
  int last = table.maxIndex(family, static_cast<int>(strlen(family)));
  for (int n = 1; n <= last; ++n) {
    std::string name = family + std::to_string(n);
    if (paramOn(table, onFamily + std::to_string(n)) && paramHasValue(table, name))
      visit(paramText(table, name));
  }
}

// The ACCEPT rules of the IP filter entries; the count committed.
int installAddressRules(params::ParamTable &table) {
  std::vector<RuleEntry> rules;
  forEachEnabledEntry(table, "ip_filter_", "ip_filter_on_", [&](const std::string &text) {
    uint32_t addr = 0;
    uint32_t mask = 0;
    if (parseIpFilter(text.substr(0, kMaxPatternLength).c_str(), &addr, &mask, nullptr))
      rules.push_back(acceptSourceRule(htonl(addr), htonl(mask)));
  });
  return appendInputRules(rules) ? static_cast<int>(rules.size()) : 0;
}

using Mac = std::array<uint8_t, 6>;

// The MAC addresses of the usable MAC filter entries.
std::vector<Mac> enabledMacs(params::ParamTable &table) {
  std::vector<Mac> macs;
  forEachEnabledEntry(table, "hw_filter_", "hw_filter_on_", [&](const std::string &text) {
    unsigned v[6];
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
      return;
    Mac mac;
    for (int i = 0; i < 6; ++i)
      mac[i] = static_cast<uint8_t>(v[i]);
    macs.push_back(mac);
  });
  return macs;
}

// The ACCEPT rules of the MAC filter entries; the count committed.
int installMacRules(const std::vector<Mac> &macs) {
  std::vector<RuleEntry> rules;
  for (const Mac &mac : macs)
    rules.push_back(acceptMacRule(mac.data()));
  return appendInputRules(rules) ? static_cast<int>(rules.size()) : 0;
}

ProtectionLevel levelOf(params::ParamTable &table) {
  return protectionLevelOf(paramText(table, "protection_level").c_str());
}

// Both KIV listeners: a host the level keeps from KIV is kept from KIV over
// TLS too.
KivPorts kivPortsOf(params::ParamTable &table) {
  return KivPorts{static_cast<uint16_t>(atol(paramText(table, "kiv_port").c_str())),
                  static_cast<uint16_t>(atol(paramText(table, "kiv_sslport").c_str()))};
}

// The daemon serves IPv6 too, and an IPv4 filter entry names no IPv6 host:
// over IPv6 only the MAC filter entries pass, then the DROP rule of the
// level, in one commit. Where that rule drops everything, neighbour
// discovery (router advertisements, neighbour solicitations and
// advertisements) passes first: without it no host, listed or not, would
// find the box's IPv6 address, nor the box a router.
bool installIpv6Rules(params::ParamTable &table, const std::vector<Mac> &macs) {
  ProtectionLevel level = levelOf(table);
  if (level == ProtectionLevel::None)
    return false;
  std::vector<RuleEntry> rules;
  for (const Mac &mac : macs)
    rules.push_back(acceptMacRule6(mac.data()));
  if (level == ProtectionLevel::All)
    for (uint8_t type : kNeighbourDiscoveryTypes)
      rules.push_back(acceptIcmp6Rule(type));
  rules.push_back(dropRule6(level, kivPortsOf(table)));
  return appendInput6Rules(rules);
}

} // namespace

int installDropRule() {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return 0;
  ProtectionLevel level = levelOf(*table);
  if (level == ProtectionLevel::None)
    return 0;
  std::vector<RuleEntry> rules = {dropRule(level, kivPortsOf(*table))};
  return appendInputRules(rules) ? 1 : 0;
}

int applyIpFilter() {
  // A start after a crash finds the rules of the start before, which no stop
  // flushed: they go first, so that the rules never pile up and a protection
  // switched off (the trial over) drops nothing.
  flushIpFilter();
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return 0;
  std::string trial = paramText(*table, "protection_test");
  if (!paramOn(*table, "protection")) {
    if (trial == "test") {
      params::storeQuietly(*table, "protection_test", "on");
      saveParameters(*table);
    }
    return 0;
  }
  if (trial == "test") {
    // The trial start before this one was the first with protection: this
    // start gives access back.
    params::storeQuietly(*table, "protection", "off");
    params::storeQuietly(*table, "protection_test", "on");
    saveParameters(*table);
    fprintf(stderr, "IP filter: trial over, protection off\n");
    return 0;
  }
  if (trial == "on") {
    params::storeQuietly(*table, "protection_test", "test");
    saveParameters(*table);
  }
  std::vector<Mac> macs = enabledMacs(*table);
  int addressRules = installAddressRules(*table);
  int macRules = installMacRules(macs);
  // Without an ACCEPT rule in place the DROP rule would lock everyone out.
  if (addressRules < 1 && macRules < 1)
    return 0;
  int dropped = installDropRule();
  if (dropped == 1 && !installIpv6Rules(*table, macs))
    fprintf(stderr, "IPv6 filter: not installed: IPv6 stays open to every host\n");
  return dropped;
}

int flushIpFilter() {
  flushInput6Rules();
  return flushInputRules() ? 1 : 0;
}

} // namespace vym::netsvc
