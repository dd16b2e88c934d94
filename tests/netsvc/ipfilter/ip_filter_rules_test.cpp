// The entries of the IP filter rules as the kernel reads them: offsets and
// sizes, the source address and mask, the match payloads and the verdict.
#include <gtest/gtest.h>
// The C library's socket header before the kernel's: the kernel headers
// then leave out what the C library defined.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_mac.h>
#include <linux/netfilter/xt_multiport.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <string.h>
#include <vector>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

using namespace vym::netsvc;

namespace {

// The kernel's XT_ALIGN: the size rounded up to the alignment of
// struct _xt_align (the macro itself needs the GNU typeof).
constexpr size_t kernelAligned(size_t size) {
  return (size + alignof(struct _xt_align) - 1) / alignof(struct _xt_align) * alignof(struct _xt_align);
}

const ipt_entry &header(const RuleEntry &e) {
  return *reinterpret_cast<const ipt_entry *>(e.data());
}
const uint8_t *bytes(const RuleEntry &e) {
  return reinterpret_cast<const uint8_t *>(e.data());
}
const xt_standard_target &target(const RuleEntry &e) {
  return *reinterpret_cast<const xt_standard_target *>(bytes(e) + header(e).target_offset);
}
const xt_entry_match &firstMatch(const RuleEntry &e) {
  return *reinterpret_cast<const xt_entry_match *>(bytes(e) + kernelAligned(sizeof(ipt_entry)));
}

// The parts fill the entry exactly and the buffer holds it.
void expectLayout(const RuleEntry &e, size_t matchesSize) {
  EXPECT_EQ(header(e).target_offset, kernelAligned(sizeof(ipt_entry)) + matchesSize);
  EXPECT_EQ(header(e).next_offset, header(e).target_offset + kernelAligned(sizeof(xt_standard_target)));
  EXPECT_GE(e.size() * sizeof(uint64_t), header(e).next_offset);
  EXPECT_EQ(target(e).target.u.user.target_size, kernelAligned(sizeof(xt_standard_target)));
}

TEST(IpFilterRules, ASourceRuleAcceptsItsAddressAndMaskOnAnyProtocol) {
  RuleEntry e = acceptSourceRule(htonl(0xC0A80100), htonl(0xFFFFFF00));
  expectLayout(e, 0);
  EXPECT_EQ(header(e).ip.src.s_addr, htonl(0xC0A80100));
  EXPECT_EQ(header(e).ip.smsk.s_addr, htonl(0xFFFFFF00));
  EXPECT_EQ(header(e).ip.proto, 0);
  EXPECT_STREQ(target(e).target.u.user.name, "ACCEPT");
}

TEST(IpFilterRules, AMacRuleCarriesTheMacMatchRevisionZero) {
  const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  RuleEntry e = acceptMacRule(mac);
  size_t matchSize = kernelAligned(sizeof(xt_entry_match)) + kernelAligned(sizeof(xt_mac_info));
  expectLayout(e, matchSize);
  const xt_entry_match &m = firstMatch(e);
  EXPECT_STREQ(m.u.user.name, "mac");
  EXPECT_EQ(m.u.user.revision, 0);
  EXPECT_EQ(m.u.user.match_size, matchSize);
  const auto *info = reinterpret_cast<const xt_mac_info *>(m.data);
  EXPECT_EQ(memcmp(info->srcaddr, mac, 6), 0);
  EXPECT_EQ(info->invert, 0);
  EXPECT_EQ(header(e).ip.src.s_addr, 0u);
  EXPECT_STREQ(target(e).target.u.user.name, "ACCEPT");
}

TEST(IpFilterRules, TheDropRuleFollowsTheLevel) {
  const KivPorts kivPorts = {9200, 9443};
  RuleEntry kiv = dropRule(ProtectionLevel::Kiv, kivPorts);
  size_t matchSize = kernelAligned(sizeof(xt_entry_match)) + kernelAligned(sizeof(xt_multiport_v1));
  expectLayout(kiv, matchSize);
  EXPECT_EQ(header(kiv).ip.proto, IPPROTO_TCP);
  EXPECT_STREQ(firstMatch(kiv).u.user.name, "multiport");
  EXPECT_EQ(firstMatch(kiv).u.user.revision, 1);
  const auto *ports = reinterpret_cast<const xt_multiport_v1 *>(firstMatch(kiv).data);
  EXPECT_EQ(ports->flags, XT_MULTIPORT_DESTINATION);
  EXPECT_EQ(ports->invert, 0);
  EXPECT_STREQ(target(kiv).target.u.user.name, "DROP");

  RuleEntry tcp = dropRule(ProtectionLevel::Tcp, kivPorts);
  expectLayout(tcp, 0);
  EXPECT_EQ(header(tcp).ip.proto, IPPROTO_TCP);
  EXPECT_STREQ(target(tcp).target.u.user.name, "DROP");

  RuleEntry all = dropRule(ProtectionLevel::All, kivPorts);
  expectLayout(all, 0);
  EXPECT_EQ(header(all).ip.proto, 0);
  EXPECT_STREQ(target(all).target.u.user.name, "DROP");

  EXPECT_TRUE(dropRule(ProtectionLevel::None, kivPorts).empty());
}

// The KIV level closes both KIV listeners, plain and TLS: each port once, a
// port without listener (0) left out.
TEST(IpFilterRules, TheKivLevelDropsEveryKivPort) {
  struct Case {
    KivPorts kiv;
    std::vector<uint16_t> dropped;
  };
  const Case cases[] = {
      {{9200, 9443}, {9200, 9443}}, {{9300, 9200}, {9300, 9200}}, {{9200, 9200}, {9200}},
      {{9200, 0}, {9200}},          {{0, 9443}, {9443}},
  };
  for (const Case &c : cases) {
    RuleEntry e = dropRule(ProtectionLevel::Kiv, c.kiv);
    const auto *ports = reinterpret_cast<const xt_multiport_v1 *>(firstMatch(e).data);
    std::vector<uint16_t> dropped(ports->ports, ports->ports + ports->count);
    EXPECT_EQ(dropped, c.dropped) << c.kiv.plain << " " << c.kiv.tls;
  }
}

TEST(IpFilterRules, LevelsAreKnownByTheirKeys) {
  EXPECT_EQ(protectionLevelOf("protec_kiv"), ProtectionLevel::Kiv);
  EXPECT_EQ(protectionLevelOf("protec_tcp"), ProtectionLevel::Tcp);
  EXPECT_EQ(protectionLevelOf("protec_all"), ProtectionLevel::All);
  EXPECT_EQ(protectionLevelOf("protec_al"), ProtectionLevel::None);
  EXPECT_EQ(protectionLevelOf(""), ProtectionLevel::None);
}

} // namespace
