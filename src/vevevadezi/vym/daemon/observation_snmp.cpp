#include "vevevadezi/vym/daemon/observation_snmp.h"

#include <stdio.h>

#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/snmp/snmp_agent.h"

namespace vym::daemon {

std::string simSnmpTrapCommand(const std::string &args) {
  int generic = 0, specific = 0;
  if (sscanf(args.c_str(), "%d %d", &generic, &specific) != 2 || generic < 0 || generic > 6)
    return "error: usage: snmp-trap <generic 0..6> <specific>";
  return snmp::sendTrap(generic, specific) ? "ok" : "error: the agent does not run";
}

std::string simSnmpConfigChangedCommand(const std::string &) {
  runtime::TaskMessage m{0, runtime::MsgConfigChanged, 0, 0};
  return runtime::TaskRegistry::postByName("NET-SNMPD", &m) > 0 ? "ok" : "error: no agent task";
}

} // namespace vym::daemon
