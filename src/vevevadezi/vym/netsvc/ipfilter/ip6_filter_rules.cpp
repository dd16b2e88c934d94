// The entries of the IPv6 rules (rule_layout.h lays them out). An IPv6 entry
// matches its protocol only with IP6T_F_PROTO set, and the "icmp6" and
// "multiport" matches are taken only on an entry that names their protocol.
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

#include "vevevadezi/vym/netsvc/ipfilter/rule_layout.h"

#include <linux/netfilter_ipv6/ip6_tables.h>

namespace vym::netsvc {

using rule_layout::buildEntry;
using rule_layout::MatchPart;

namespace {

struct ip6t_entry protocolHead(uint16_t protocol) {
  struct ip6t_entry head = {};
  head.ipv6.proto = protocol;
  head.ipv6.flags = IP6T_F_PROTO;
  return head;
}

} // namespace

RuleEntry acceptMacRule6(const uint8_t mac[6]) {
  struct xt_mac_info info = rule_layout::sourceMacMatch(mac);
  MatchPart match = {"mac", 0, &info, sizeof(info)};
  return buildEntry(ip6t_entry{}, &match, 1, "ACCEPT");
}

RuleEntry acceptIcmp6Rule(uint8_t type) {
  struct ip6t_icmp icmp = {};
  icmp.type = type;
  icmp.code[0] = 0;
  icmp.code[1] = 0xFF;
  MatchPart match = {"icmp6", 0, &icmp, sizeof(icmp)};
  return buildEntry(protocolHead(IPPROTO_ICMPV6), &match, 1, "ACCEPT");
}

RuleEntry dropRule6(ProtectionLevel level, const KivPorts &kivPorts) {
  switch (level) {
  case ProtectionLevel::Kiv: {
    struct xt_multiport_v1 ports = rule_layout::destinationPortMatch(kivPorts);
    MatchPart match = {"multiport", 1, &ports, sizeof(ports)};
    return buildEntry(protocolHead(IPPROTO_TCP), &match, 1, "DROP");
  }
  case ProtectionLevel::Tcp:
    return buildEntry(protocolHead(IPPROTO_TCP), nullptr, 0, "DROP");
  case ProtectionLevel::All:
    return buildEntry(ip6t_entry{}, nullptr, 0, "DROP");
  case ProtectionLevel::None:
    break;
  }
  return RuleEntry();
}

} // namespace vym::netsvc
