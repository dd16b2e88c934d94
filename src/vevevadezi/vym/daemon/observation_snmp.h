// Control-channel commands of the simulated box for the SNMP agent's tests.
//
//   snmp-trap GENERIC SPECIFIC
//                sends one SNMPv1 trap through the agent's trap call, as the
//                Notify task does for an event. Answers "ok" or "error: ...".
//   snmp-config-changed
//                posts MsgConfigChanged to "NET-SNMPD", as a saved form whose
//                change needs a restart does. Answers "ok" or "error: ...".
#pragma once

#include <string>

namespace vym::daemon {

std::string simSnmpTrapCommand(const std::string &args);
std::string simSnmpConfigChangedCommand(const std::string &args);

} // namespace vym::daemon
