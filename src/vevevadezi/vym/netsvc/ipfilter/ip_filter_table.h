// The kernel's "filter" table through libiptc: every change opens the table,
// changes the INPUT chain, commits and releases the handle. The rules live in
// the caller's network namespace.
#pragma once

#include <vector>

#include "vevevadezi/vym/netsvc/ipfilter/ip_filter_rules.h"

namespace vym::netsvc {

// Appends the entries to INPUT in order with one commit: true when the
// commit succeeded (an empty list commits nothing and is false).
bool appendInputRules(const std::vector<RuleEntry> &entries);
// Deletes every rule of INPUT: true when committed.
bool flushInputRules();

} // namespace vym::netsvc
