// The agent library's log lines: to standard error, through the rate limit of
// lines that peers make the daemon print (core/runtime/limited_log.h).
#pragma once

namespace vym::snmp {

// Call once before the library's start-up.
void routeLibraryLog();

} // namespace vym::snmp
