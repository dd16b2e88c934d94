// The entries of the IPv4 rules (rule_layout.h lays them out).
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

#include "vevevadezi/vym/netsvc/ipfilter/rule_layout.h"

#include <linux/netfilter_ipv4/ip_tables.h>
#include <string.h>

namespace vym::netsvc {

using rule_layout::buildEntry;
using rule_layout::MatchPart;

ProtectionLevel protectionLevelOf(const char *text) {
  if (strcmp(text, "protec_kiv") == 0)
    return ProtectionLevel::Kiv;
  if (strcmp(text, "protec_tcp") == 0)
    return ProtectionLevel::Tcp;
  if (strcmp(text, "protec_all") == 0)
    return ProtectionLevel::All;
  return ProtectionLevel::None;
}

RuleEntry acceptSourceRule(uint32_t address, uint32_t mask) {
  struct ipt_entry head = {};
  head.ip.src.s_addr = address;
  head.ip.smsk.s_addr = mask;
  return buildEntry(head, nullptr, 0, "ACCEPT");
}

RuleEntry acceptMacRule(const uint8_t mac[6]) {
  struct xt_mac_info info = rule_layout::sourceMacMatch(mac);
  MatchPart match = {"mac", 0, &info, sizeof(info)};
  return buildEntry(ipt_entry{}, &match, 1, "ACCEPT");
}

RuleEntry dropRule(ProtectionLevel level, const KivPorts &kivPorts) {
  struct ipt_entry head = {};
  switch (level) {
  case ProtectionLevel::Kiv: {
    struct xt_multiport_v1 ports = rule_layout::destinationPortMatch(kivPorts);
    head.ip.proto = IPPROTO_TCP;
    MatchPart match = {"multiport", 1, &ports, sizeof(ports)};
    return buildEntry(head, &match, 1, "DROP");
  }
  case ProtectionLevel::Tcp:
    head.ip.proto = IPPROTO_TCP;
    return buildEntry(head, nullptr, 0, "DROP");
  case ProtectionLevel::All:
    return buildEntry(head, nullptr, 0, "DROP");
  case ProtectionLevel::None:
    break;
  }
  return RuleEntry();
}

} // namespace vym::netsvc
