// The entries of the IP filter rules, laid out as the kernel's x_tables take
// them: an ipt_entry (IPv4) or ip6t_entry (IPv6), its matches, its standard
// target, each part aligned.
#pragma once

#include <stdint.h>
#include <vector>

namespace vym::netsvc {

// One entry's bytes (the buffer is aligned for the entry's 64-bit counters).
using RuleEntry = std::vector<uint64_t>;

// The reach of the DROP rule (`protection_level`).
enum class ProtectionLevel { None, Kiv, Tcp, All };

// The ports of the KIV listeners: plain (`kiv_port`) and TLS (`kiv_sslport`);
// 0 where none listens.
struct KivPorts {
  uint16_t plain;
  uint16_t tls;
};

// "protec_kiv", "protec_tcp", "protec_all"; None for any other text.
ProtectionLevel protectionLevelOf(const char *text);

// ACCEPT from a source address and mask (network byte order), any protocol.
RuleEntry acceptSourceRule(uint32_t address, uint32_t mask);
// ACCEPT with the "mac" match (revision 0) on a source MAC address.
RuleEntry acceptMacRule(const uint8_t mac[6]);
// The DROP rule of a level: TCP to the KIV ports, plain and TLS, through the
// "multiport" match (revision 1), all TCP, or everything. Empty for None.
RuleEntry dropRule(ProtectionLevel level, const KivPorts &kivPorts);

// The IPv6 rules: ACCEPT with the "mac" match (revision 0) on a source MAC
// address; ACCEPT of one ICMPv6 type, any code ("icmp6" match); the DROP rule
// of a level as for IPv4. Empty for None.
RuleEntry acceptMacRule6(const uint8_t mac[6]);
RuleEntry acceptIcmp6Rule(uint8_t type);
RuleEntry dropRule6(ProtectionLevel level, const KivPorts &kivPorts);

// The entry as libiptc takes it.
inline const void *entryBytes(const RuleEntry &entry) {
  return entry.data();
}

} // namespace vym::netsvc
