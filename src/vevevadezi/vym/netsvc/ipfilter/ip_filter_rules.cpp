// The layout of the IP filter entries. Sizes are the kernel's: every part
// rounded up to the alignment of struct _xt_align (the kernel's XT_ALIGN),
// target_offset past the matches, next_offset past
// the target; the standard target carries its verdict by name, which libiptc
// turns into the kernel's verdict at commit.
#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

// The C library's socket header before the kernel's: the kernel headers
// then leave out what the C library defined.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_mac.h>
#include <linux/netfilter/xt_multiport.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <string.h>

namespace vym::netsvc {

namespace {

struct MatchPart {
  const char *name;
  uint8_t revision;
  const void *data;
  size_t size;
};

// XT_ALIGN itself is written with the GNU typeof, which the target's kernel
// headers spell in a way standard C++ does not take.
constexpr size_t xtAlign(size_t size) {
  return (size + alignof(struct _xt_align) - 1) & ~(alignof(struct _xt_align) - 1);
}

constexpr size_t kEntrySize = xtAlign(sizeof(struct ipt_entry));
constexpr size_t kTargetSize = xtAlign(sizeof(struct xt_standard_target));

size_t matchSize(const MatchPart &m) {
  return xtAlign(sizeof(struct xt_entry_match)) + xtAlign(m.size);
}

// One entry: the IP header part, the matches, the standard target `verdict`.
RuleEntry buildEntry(const struct ipt_ip &ip, const MatchPart *matches, int matchCount, const char *verdict) {
  size_t matchesSize = 0;
  for (int i = 0; i < matchCount; ++i)
    matchesSize += matchSize(matches[i]);
  size_t total = kEntrySize + matchesSize + kTargetSize;
  RuleEntry entry((total + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto *bytes = reinterpret_cast<uint8_t *>(entry.data());
  auto *e = reinterpret_cast<struct ipt_entry *>(bytes);
  e->ip = ip;
  e->target_offset = static_cast<uint16_t>(kEntrySize + matchesSize);
  e->next_offset = static_cast<uint16_t>(total);

  size_t offset = kEntrySize;
  for (int i = 0; i < matchCount; ++i) {
    auto *m = reinterpret_cast<struct xt_entry_match *>(bytes + offset);
    m->u.user.match_size = static_cast<uint16_t>(matchSize(matches[i]));
    strncpy(m->u.user.name, matches[i].name, sizeof(m->u.user.name) - 1);
    m->u.user.revision = matches[i].revision;
    memcpy(m->data, matches[i].data, matches[i].size);
    offset += matchSize(matches[i]);
  }
  auto *t = reinterpret_cast<struct xt_standard_target *>(bytes + offset);
  t->target.u.user.target_size = static_cast<uint16_t>(kTargetSize);
  strncpy(t->target.u.user.name, verdict, sizeof(t->target.u.user.name) - 1);
  return entry;
}

} // namespace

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
  struct ipt_ip ip = {};
  ip.src.s_addr = address;
  ip.smsk.s_addr = mask;
  return buildEntry(ip, nullptr, 0, "ACCEPT");
}

RuleEntry acceptMacRule(const uint8_t mac[6]) {
  struct xt_mac_info info = {};
  memcpy(info.srcaddr, mac, sizeof(info.srcaddr));
  MatchPart match = {"mac", 0, &info, sizeof(info)};
  struct ipt_ip ip = {};
  return buildEntry(ip, &match, 1, "ACCEPT");
}

RuleEntry dropRule(ProtectionLevel level, uint16_t kivPort) {
  struct ipt_ip ip = {};
  switch (level) {
  case ProtectionLevel::Kiv: {
    struct xt_multiport_v1 ports = {};
    ports.flags = XT_MULTIPORT_DESTINATION;
    ports.count = 1;
    ports.ports[0] = kivPort;
    // The multiport match is valid only on TCP (or UDP), not inverted.
    ip.proto = IPPROTO_TCP;
    MatchPart match = {"multiport", 1, &ports, sizeof(ports)};
    return buildEntry(ip, &match, 1, "DROP");
  }
  case ProtectionLevel::Tcp:
    ip.proto = IPPROTO_TCP;
    return buildEntry(ip, nullptr, 0, "DROP");
  case ProtectionLevel::All:
    return buildEntry(ip, nullptr, 0, "DROP");
  case ProtectionLevel::None:
    break;
  }
  return RuleEntry();
}

} // namespace vym::netsvc
