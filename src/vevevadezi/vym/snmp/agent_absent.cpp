// A build without net-snmp's agent library: no agent runs and no trap is sent.
#ifndef VYM_HAVE_NETSNMP

#include <stdio.h>

#include "vevevadezi/vym/snmp/snmp_agent.h"

namespace vym::snmp {

void prepareSnmpEnvironment() {}

bool startSnmpAgent() {
  fprintf(stderr, "NET-SNMPD: this build has no SNMP agent\n");
  return false;
}

bool snmpAgentRunning() {
  return false;
}

bool sendTrap(int, int, const std::vector<TrapVarbind> &) {
  return false;
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
