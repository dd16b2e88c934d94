// What the objects of mib_table.h answer: values for GET and GETNEXT and the
// SET phases, on the parameter table and the product identity. Free of the
// agent library; the agent's handler (agent_mibs.cpp) calls these.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/snmp/mib_table.h"

namespace vym::params {
class ParamTable;
class SnmpSetRequest;
} // namespace vym::params

namespace vym::snmp {

// The error status of a SET on an object that cannot be written.
constexpr int kSnmpNotWritable = 17;

struct MibValue {
  int type = 0;      // params::SnmpType: Integer, OctetString or IpAddress
  long number = 0;   // Integer
  std::string bytes; // OctetString, IpAddress (4 bytes, network order)
};

// The value of r; false when it gives none (a parameter hidden on this product
// or not served over SNMP).
bool mibValue(const MibRecord &r, const params::ParamTable &table, MibValue &out);

// One SET phase (params::SnmpSetMode) of one binding on r; an SNMP error
// status. Objects without a value and read-only ones answer notWritable.
int mibSet(const MibRecord &r, params::SnmpSetRequest &request, int mode, const void *value, int type,
           size_t len);

// The device reset object: 9 resets to factory settings and restarts, 10
// restarts; called in COMMIT, once every binding of the request succeeded.
using DeviceRestartHook = void (*)(bool factoryReset);
void setDeviceRestartHook(DeviceRestartHook hook); // null: the default
void restartDevice(bool factoryReset);             // the default hook

// "QEL <product name>; version <v>.<r>.<s>", cut to kMaxIdentityText
// characters; identityText is that of the running product, made once.
constexpr size_t kMaxIdentityText = 63;
std::string formatIdentityText(const char *productName, uint32_t version, uint32_t release,
                               uint32_t subrelease);
std::string identityText();

} // namespace vym::snmp
