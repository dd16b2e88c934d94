// The lock around every call into the agent library, and whether the agent's
// library state exists (between its start-up and its shutdown).
#pragma once

#include <mutex>

namespace vym::snmp {

std::mutex &snmpLibLock();
// Read and written under snmpLibLock.
extern bool snmpLibAlive;

} // namespace vym::snmp
