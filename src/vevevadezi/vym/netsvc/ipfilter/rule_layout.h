// The layout that every x_tables entry shares, IPv4 and IPv6 alike: the
// family's entry head, its matches, its standard target, each part rounded up
// to the alignment of struct _xt_align (the kernel's XT_ALIGN); target_offset
// points past the matches, next_offset past the target. The standard target
// carries its verdict by name, which libiptc turns into the kernel's verdict
// at commit. Included only by the units that lay out entries.
#pragma once

// The C library's socket header before the kernel's: the kernel headers
// then leave out what the C library defined.
#include <netinet/in.h>

#include <linux/netfilter/x_tables.h>
#include <linux/netfilter/xt_mac.h>
#include <linux/netfilter/xt_multiport.h>
#include <string.h>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

namespace vym::netsvc::rule_layout {

// One match: its name, revision and payload.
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

inline size_t matchSize(const MatchPart &m) {
  return xtAlign(sizeof(struct xt_entry_match)) + xtAlign(m.size);
}

// The "mac" payload (revision 0): a source MAC address.
inline struct xt_mac_info sourceMacMatch(const uint8_t mac[6]) {
  struct xt_mac_info info = {};
  memcpy(info.srcaddr, mac, sizeof(info.srcaddr));
  return info;
}

// The "multiport" payload (revision 1): the KIV destination ports, each once,
// port 0 (no listener) left out. The match is valid only on TCP (or UDP), not
// inverted.
inline struct xt_multiport_v1 destinationPortMatch(const KivPorts &kiv) {
  struct xt_multiport_v1 ports = {};
  ports.flags = XT_MULTIPORT_DESTINATION;
  for (uint16_t port : {kiv.plain, kiv.tls}) {
    bool listed = false;
    for (uint8_t i = 0; i < ports.count; ++i)
      listed = listed || ports.ports[i] == port;
    if (port != 0 && !listed)
      ports.ports[ports.count++] = port;
  }
  return ports;
}

// One entry: head (an ipt_entry or ip6t_entry with its address part set), the
// matches, the standard target `verdict`.
template <class Entry>
RuleEntry buildEntry(const Entry &head, const MatchPart *matches, int matchCount, const char *verdict) {
  constexpr size_t kEntrySize = xtAlign(sizeof(Entry));
  constexpr size_t kTargetSize = xtAlign(sizeof(struct xt_standard_target));
  size_t matchesSize = 0;
  for (int i = 0; i < matchCount; ++i)
    matchesSize += matchSize(matches[i]);
  size_t total = kEntrySize + matchesSize + kTargetSize;
  RuleEntry entry((total + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto *bytes = reinterpret_cast<uint8_t *>(entry.data());
  auto *e = reinterpret_cast<Entry *>(bytes);
  *e = head;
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

} // namespace vym::netsvc::rule_layout
