// The agent library's log lines: to standard error, through a rate limit of
// repeated lines (core/runtime/repeat_limiter.h).
#pragma once

namespace vym::snmp {

// Call once before the library's start-up.
void routeLibraryLog();

} // namespace vym::snmp
