// Registers the agent's own objects with the library: the enterprise subtree
// (parameters, constants, identity) and prtGeneralReset. Call with the library
// lock held, after init_agent. False when a registration failed.
#pragma once

namespace vym::snmp {

bool registerOwnMibs();

// Registers sysContact and sysLocation, served from the parameters at every
// request ahead of the library's own copies (which keep a value whose line has
// left the file). Both are read-only: the parameters have their own objects.
bool registerSystemTexts();

} // namespace vym::snmp
