// Registers the agent's own objects with the library: the enterprise subtree
// (parameters, constants, identity) and prtGeneralReset. Call with the library
// lock held, after init_agent. False when a registration failed.
#pragma once

namespace vym::snmp {

bool registerOwnMibs();

} // namespace vym::snmp
