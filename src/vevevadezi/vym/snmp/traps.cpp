/*
 * Sends an SNMPv1 trap through the agent library when it is compiled in. sendTrap holds the
 * library lock, returns false when the library is not alive, sets the agent uptime from the tick
 * clock, turns each TrapVarbind into a library variable, sends, and frees the list.
 */
#ifdef VYM_HAVE_NETSNMP

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/snmp/agent_lock.h"
#include "vevevadezi/vym/snmp/snmp_agent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

namespace vym::snmp {

namespace {

std::vector<oid> toOid(const std::vector<uint32_t> &parts) {
  return std::vector<oid>(parts.begin(), parts.end());
}

// Integer types pass the long's address and size. An object identifier value is widened to oid
// elements and sized in bytes. Every other type, IpAddress included, passes bytes as they stand.
void addVarbind(netsnmp_variable_list **list, const TrapVarbind &v) {
  std::vector<oid> name = toOid(v.oid);
  u_char type = static_cast<u_char>(v.type);
  switch (v.type) {
  case ASN_INTEGER:
  case ASN_COUNTER:
  case ASN_GAUGE:
  case ASN_TIMETICKS:
    snmp_varlist_add_variable(list, name.data(), name.size(), type, &v.number, sizeof v.number);
    break;
  case ASN_OBJECT_ID: {
    std::vector<oid> value = toOid(v.objectId);
    snmp_varlist_add_variable(list, name.data(), name.size(), type, value.data(), value.size() * sizeof(oid));
    break;
  }
  default:
    snmp_varlist_add_variable(list, name.data(), name.size(), type, v.bytes.data(), v.bytes.size());
    break;
  }
}

} // namespace

bool sendTrap(int generic, int specific, const std::vector<TrapVarbind> &vars) {
  std::lock_guard<std::mutex> guard(snmpLibLock());
  if (!snmpLibAlive)
    return false;
  // Only the low 32 bits of the tick count are passed, so the uptime wraps instead of overflowing
  // the 32-bit TimeTicks range.
  netsnmp_set_agent_uptime(static_cast<u_long>(runtime::uptimeTicks() & 0xffffffff));
  netsnmp_variable_list *list = nullptr;
  for (const TrapVarbind &v : vars)
    addVarbind(&list, v);
  send_trap_vars(generic, specific, list);
  snmp_free_varbind(list);
  return true;
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
