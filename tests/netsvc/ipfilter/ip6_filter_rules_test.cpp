// The entries of the IPv6 filter rules as the kernel reads them: offsets and
// sizes, the protocol with the flag that makes the kernel compare it, the
// match payloads and the verdict.
#include <gtest/gtest.h>
// The C library's socket header before the kernel's: the kernel headers
// then leave out what the C library defined.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_mac.h>
#include <linux/netfilter/xt_multiport.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <string.h>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

using namespace vym::netsvc;

namespace {

// The kernel's XT_ALIGN: the size rounded up to the alignment of
// struct _xt_align (the macro itself needs the GNU typeof).
constexpr size_t aligned6(size_t size) {
  return (size + alignof(struct _xt_align) - 1) / alignof(struct _xt_align) * alignof(struct _xt_align);
}

const ip6t_entry &head6(const RuleEntry &e) {
  return *reinterpret_cast<const ip6t_entry *>(e.data());
}
const uint8_t *bytes6(const RuleEntry &e) {
  return reinterpret_cast<const uint8_t *>(e.data());
}
const xt_standard_target &target6(const RuleEntry &e) {
  return *reinterpret_cast<const xt_standard_target *>(bytes6(e) + head6(e).target_offset);
}
const xt_entry_match &match6(const RuleEntry &e) {
  return *reinterpret_cast<const xt_entry_match *>(bytes6(e) + aligned6(sizeof(ip6t_entry)));
}

// The parts fill the entry exactly, the buffer holds it, and no address,
// interface or inversion narrows the rule.
void expectLayout6(const RuleEntry &e, size_t payload, const char *verdict) {
  size_t matches = payload == 0 ? 0 : aligned6(sizeof(xt_entry_match)) + aligned6(payload);
  EXPECT_EQ(head6(e).target_offset, aligned6(sizeof(ip6t_entry)) + matches);
  EXPECT_EQ(head6(e).next_offset, head6(e).target_offset + aligned6(sizeof(xt_standard_target)));
  EXPECT_GE(e.size() * sizeof(uint64_t), head6(e).next_offset);
  EXPECT_EQ(target6(e).target.u.user.target_size, aligned6(sizeof(xt_standard_target)));
  EXPECT_STREQ(target6(e).target.u.user.name, verdict);
  if (payload != 0) {
    EXPECT_EQ(match6(e).u.user.match_size, matches);
  }
  static const in6_addr any = {};
  EXPECT_EQ(memcmp(&head6(e).ipv6.src, &any, sizeof any), 0);
  EXPECT_EQ(memcmp(&head6(e).ipv6.smsk, &any, sizeof any), 0);
  EXPECT_EQ(head6(e).ipv6.iniface[0], 0);
  EXPECT_EQ(head6(e).ipv6.invflags, 0);
}

// The kernel compares the protocol only when the flag says so.
void expectProtocol(const RuleEntry &e, uint16_t protocol) {
  EXPECT_EQ(head6(e).ipv6.proto, protocol);
  EXPECT_EQ(head6(e).ipv6.flags, protocol == 0 ? 0 : IP6T_F_PROTO);
}

TEST(Ip6FilterRules, AMacRuleCarriesTheMacMatchOnAnyProtocol) {
  const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  RuleEntry e = acceptMacRule6(mac);
  expectLayout6(e, sizeof(xt_mac_info), "ACCEPT");
  expectProtocol(e, 0);
  EXPECT_STREQ(match6(e).u.user.name, "mac");
  EXPECT_EQ(match6(e).u.user.revision, 0);
  const auto *info = reinterpret_cast<const xt_mac_info *>(match6(e).data);
  EXPECT_EQ(memcmp(info->srcaddr, mac, 6), 0);
  EXPECT_EQ(info->invert, 0);
}

TEST(Ip6FilterRules, ANeighbourDiscoveryRuleAcceptsOneIcmp6TypeWithAnyCode) {
  RuleEntry e = acceptIcmp6Rule(135);
  expectLayout6(e, sizeof(ip6t_icmp), "ACCEPT");
  expectProtocol(e, IPPROTO_ICMPV6);
  EXPECT_STREQ(match6(e).u.user.name, "icmp6");
  const auto *icmp = reinterpret_cast<const ip6t_icmp *>(match6(e).data);
  EXPECT_EQ(icmp->type, 135);
  EXPECT_EQ(icmp->code[0], 0);
  EXPECT_EQ(icmp->code[1], 0xFF);
  EXPECT_EQ(icmp->invflags, 0);
}

TEST(Ip6FilterRules, TheDropRuleFollowsTheLevel) {
  const KivPorts kivPorts = {9300, 9443};
  RuleEntry kiv = dropRule6(ProtectionLevel::Kiv, kivPorts);
  expectLayout6(kiv, sizeof(xt_multiport_v1), "DROP");
  expectProtocol(kiv, IPPROTO_TCP);
  EXPECT_STREQ(match6(kiv).u.user.name, "multiport");
  EXPECT_EQ(match6(kiv).u.user.revision, 1);
  const auto *ports = reinterpret_cast<const xt_multiport_v1 *>(match6(kiv).data);
  EXPECT_EQ(ports->flags, XT_MULTIPORT_DESTINATION);
  // Both KIV listeners, plain and TLS.
  EXPECT_EQ(ports->count, 2);
  EXPECT_EQ(ports->ports[0], 9300);
  EXPECT_EQ(ports->ports[1], 9443);

  RuleEntry tcp = dropRule6(ProtectionLevel::Tcp, kivPorts);
  expectLayout6(tcp, 0, "DROP");
  expectProtocol(tcp, IPPROTO_TCP);

  RuleEntry all = dropRule6(ProtectionLevel::All, kivPorts);
  expectLayout6(all, 0, "DROP");
  expectProtocol(all, 0);

  EXPECT_TRUE(dropRule6(ProtectionLevel::None, kivPorts).empty());
}

} // namespace
