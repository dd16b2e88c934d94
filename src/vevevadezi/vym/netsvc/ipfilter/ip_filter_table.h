// The kernel's "filter" tables of IPv4 (libip4tc) and IPv6 (libip6tc): every
// change opens the table, changes the INPUT chain, commits and releases the
// handle. The rules live in the caller's network namespace.
#pragma once

#include <vector>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

namespace vym::netsvc {

// The table and chain of every rule.
constexpr const char *kFilterTable = "filter";
constexpr const char *kInputChain = "INPUT";

// Appends the entries to INPUT in order with one commit: true when the
// commit succeeded (an empty list commits nothing and is false).
bool appendInputRules(const std::vector<RuleEntry> &entries);
// Deletes every rule of INPUT: true when committed.
bool flushInputRules();
// The same for the IPv6 "filter" table (libip6tc).
bool appendInput6Rules(const std::vector<RuleEntry> &entries);
bool flushInput6Rules();

} // namespace vym::netsvc
