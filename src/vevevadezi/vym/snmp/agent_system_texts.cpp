// sysContact and sysLocation of the system group, read from the parameters at
// every request. The library's own objects keep the last value the file gave
// them when its line goes away, and accept a SET that no parameter takes; these
// registrations stand in front of them.

#ifdef VYM_HAVE_NETSNMP
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/snmp/agent_mibs.h"
#include "vevevadezi/vym/snmp/snmpd_conf.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

namespace vym::snmp {

namespace {

// Ahead of the library's registrations (the default priority 127).
constexpr int kSystemTextPriority = 100;

struct SystemText {
  const char *name;
  oid object[8];
  const char *param;
};

const SystemText kSystemTexts[] = {
    {"sysContact", {1, 3, 6, 1, 2, 1, 1, 4}, kSysContactParam},
    {"sysLocation", {1, 3, 6, 1, 2, 1, 1, 6}, kSysLocationParam},
};

// The scalar helper has matched the instance .0; reginfo->my_reg_void names
// the parameter.
int systemTextHandler(netsnmp_mib_handler *, netsnmp_handler_registration *reginfo,
                      netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
  if (reqinfo->mode != MODE_GET)
    return SNMP_ERR_NOERROR;
  const params::ParamTable *table = params::paramTable();
  const char *param = static_cast<const char *>(reginfo->my_reg_void);
  std::string text = table != nullptr ? systemText(*table, param) : std::string();
  for (netsnmp_request_info *request = requests; request != nullptr; request = request->next)
    snmp_set_var_typed_value(request->requestvb, ASN_OCTET_STR, text.data(), text.size());
  return SNMP_ERR_NOERROR;
}

} // namespace

bool registerSystemTexts() {
  bool ok = true;
  for (const SystemText &t : kSystemTexts) {
    netsnmp_handler_registration *reg =
        netsnmp_create_handler_registration(t.name, systemTextHandler, t.object, 8, HANDLER_CAN_RONLY);
    if (reg == nullptr) {
      ok = false;
      continue;
    }
    reg->priority = kSystemTextPriority;
    reg->my_reg_void = const_cast<char *>(t.param);
    int rc = netsnmp_register_read_only_scalar(reg);
    if (rc != MIB_REGISTERED_OK)
      fprintf(stderr, "SNMP: registering %s failed (%d)\n", t.name, rc);
    ok = ok && rc == MIB_REGISTERED_OK;
  }
  return ok;
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
