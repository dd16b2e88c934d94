// The access protection: the kernel's IP filter (table "filter", chain
// INPUT) from the protection parameters.
//
// With `protection` on, INPUT gets one ACCEPT rule per usable IP filter entry
// (`ip_filter_<n>`) and per MAC filter entry (`hw_filter_<n>`), then one DROP
// rule whose reach follows `protection_level`. The IPv6 INPUT chain gets the
// ACCEPT rules of the MAC filter entries, neighbour discovery where the level
// drops everything, and the same DROP rule: the daemon serves IPv6 too, and
// no IPv4 filter entry names an IPv6 host. The trial mode
// (`protection_test`: "on" armed, "test" active) switches the protection off
// again at the next start, so an administrator who locked himself out regains
// access by restarting the device. Rules are built once per start and flushed
// at the stop; INPUT holds no rules but these.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::netsvc {

// An IP filter pattern: a dotted IPv4 address whose trailing parts may be
// left out when the text holds a "*" ("192.168.*"). addr and mask in host
// byte order. 1 usable, 0 not: a part outside 0..255 makes the pattern
// unusable (no rule, no text). With text, " IpAddr:<address> IpMask:<mask>"
// as the IP filter page shows the meaning of the entry.
int parseIpFilter(const char *pattern, uint32_t *addr, uint32_t *mask, std::string *text);

// The rules at start-up: 1 when the (IPv4) DROP rule was installed, else 0;
// the IPv6 rules follow it. The rules of an earlier start (left by a crash)
// are flushed first, IPv4 and IPv6, whatever the protection. Saves the
// parameter file when the trial mode moves on.
int applyIpFilter();
// Appends the DROP rule of `protection_level` to INPUT: 1 committed, 0 when
// the level is unknown or the table cannot be opened or written.
int installDropRule();
// Deletes every rule of INPUT, IPv6's too: 1 when the IPv4 table could be
// opened and written.
int flushIpFilter();

} // namespace vym::netsvc
