// The handlers of the agent's own subtrees. One handler serves the whole
// enterprise subtree from the sorted record list, so GETNEXT and bulk walks
// skip the objects that give no value (hidden on this product) without a
// registration per object.

#ifdef VYM_HAVE_NETSNMP
#include "vevevadezi/vym/snmp/agent_mibs.h"

#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/snmp_set.h"
#include "vevevadezi/vym/snmp/agent_inbound.h"
#include "vevevadezi/vym/snmp/mib_table.h"
#include "vevevadezi/vym/snmp/mib_values.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

namespace vym::snmp {

namespace {

constexpr const char *kSetRequestKey = "vym-set-request";
constexpr size_t kMaxOid = MAX_OID_LEN;
const oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 32473};
const oid kPrtGeneralReset[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 3};
constexpr size_t kPrtGeneralResetLength = sizeof kPrtGeneralReset / sizeof kPrtGeneralReset[0];

// The name's sub-identifiers below the enterprise subtree; false when the name
// is not below it.
bool belowEnterprise(const netsnmp_variable_list *vb, uint32_t *sub, size_t *len) {
  if (vb->name_length < kEnterpriseOidLength || vb->name_length > kMaxOid)
    return false;
  for (size_t i = 0; i < kEnterpriseOidLength; ++i)
    if (vb->name[i] != kEnterpriseOid[i])
      return false;
  *len = vb->name_length - kEnterpriseOidLength;
  // Sub-identifiers are 32-bit on the wire; the library decodes no larger ones.
  for (size_t i = 0; i < *len; ++i)
    sub[i] = static_cast<uint32_t>(vb->name[kEnterpriseOidLength + i]);
  return true;
}

void setValue(netsnmp_variable_list *vb, const MibValue &v) {
  if (v.type == params::SnmpType::Integer)
    snmp_set_var_typed_value(vb, ASN_INTEGER, &v.number, sizeof v.number);
  else
    snmp_set_var_typed_value(vb, static_cast<u_char>(v.type), v.bytes.data(), v.bytes.size());
}

void setName(netsnmp_variable_list *vb, const MibRecord &r) {
  oid name[MAX_OID_LEN];
  size_t len = 0;
  for (uint32_t part : kEnterpriseOid)
    name[len++] = part;
  for (uint32_t part : r.oid)
    name[len++] = part;
  snmp_set_var_objid(vb, name, len);
}

void answerGet(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request) {
  uint32_t sub[MAX_OID_LEN];
  size_t len = 0;
  const params::ParamTable *table = params::paramTable();
  const MibRecord *r = belowEnterprise(request->requestvb, sub, &len) ? findMibRecord(sub, len) : nullptr;
  MibValue v;
  if (r != nullptr && table != nullptr && mibValue(*r, *table, v)) {
    setValue(request->requestvb, v);
    return;
  }
  // A name below an object this product serves, other than its instance 0,
  // is a missing instance; anything else is a missing object.
  const MibRecord *object = r == nullptr && len > 0 ? findMibObjectOf(sub, len) : nullptr;
  bool served = object != nullptr && table != nullptr && mibValue(*object, *table, v);
  netsnmp_set_request_error(reqinfo, request, served ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
}

// The next record after the name that gives a value; the binding stays as it
// is when there is none, and the agent goes on past this subtree.
void answerGetNext(netsnmp_request_info *request) {
  const params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return;
  netsnmp_variable_list *vb = request->requestvb;
  uint32_t sub[MAX_OID_LEN];
  size_t len = 0;
  size_t start = 0;
  if (belowEnterprise(vb, sub, &len))
    start = firstMibRecordAfter(sub, len);
  else if (snmp_oid_compare(vb->name, vb->name_length, kEnterprise, kEnterpriseOidLength) > 0)
    return;
  const std::vector<MibRecord> &all = mibRecords();
  for (size_t i = start; i < all.size(); ++i) {
    MibValue v;
    if (mibValue(all[i], *table, v)) {
      setName(vb, all[i]);
      setValue(vb, v);
      return;
    }
  }
}

// The record a SET names. Every instance below the reset object reaches it.
const MibRecord *setTarget(const netsnmp_variable_list *vb) {
  uint32_t sub[MAX_OID_LEN];
  size_t len = 0;
  if (!belowEnterprise(vb, sub, &len))
    return nullptr;
  const MibRecord *r = findMibRecord(sub, len);
  static const uint32_t kReset[] = {2, 8, 1};
  if (r == nullptr && len > 3 && memcmp(sub, kReset, sizeof kReset) == 0) {
    static const uint32_t kResetInstance[] = {2, 8, 1, 0};
    r = findMibRecord(kResetInstance, 4);
  }
  return r;
}

void freeSetRequest(void *request) {
  delete static_cast<params::SnmpSetRequest *>(request);
}

// The request's own undo state, made at its first SET phase and freed with the
// request by the library.
params::SnmpSetRequest *setRequestOf(netsnmp_agent_request_info *reqinfo, params::ParamTable &table) {
  void *data = netsnmp_agent_get_list_data(reqinfo, kSetRequestKey);
  if (data != nullptr)
    return static_cast<params::SnmpSetRequest *>(data);
  auto *request = new params::SnmpSetRequest(table);
  netsnmp_agent_add_list_data(reqinfo, netsnmp_create_data_list(kSetRequestKey, request, freeSetRequest));
  return request;
}

void answerSet(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request) {
  params::ParamTable *table = params::paramTable();
  const MibRecord *r = setTarget(request->requestvb);
  int mode = reqinfo->mode;
  if (r == nullptr || table == nullptr) {
    if (mode == MODE_SET_RESERVE1)
      netsnmp_set_request_error(reqinfo, request, SNMP_ERR_NOTWRITABLE);
    return;
  }
  // The library keeps the low 32 bits of a wider integer: such a binding is
  // refused before any parameter sees its cut value.
  if (mode == MODE_SET_RESERVE1 && oversizedBinding(request->index)) {
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_WRONGVALUE);
    return;
  }
  netsnmp_variable_list *vb = request->requestvb;
  int rc = mibSet(*r, *setRequestOf(reqinfo, *table), mode, vb->val.string, vb->type, vb->val_len);
  if (rc != SNMP_ERR_NOERROR)
    netsnmp_set_request_error(reqinfo, request, rc);
}

int enterpriseHandler(netsnmp_mib_handler *, netsnmp_handler_registration *,
                      netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
  for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
    if (request->processed)
      continue;
    switch (reqinfo->mode) {
    case MODE_GET:
      answerGet(reqinfo, request);
      break;
    case MODE_GETNEXT:
      answerGetNext(request);
      break;
    case MODE_SET_RESERVE1:
    case MODE_SET_RESERVE2:
    case MODE_SET_ACTION:
    case MODE_SET_COMMIT:
    case MODE_SET_FREE:
    case MODE_SET_UNDO:
      answerSet(reqinfo, request);
      break;
    default:
      break;
    }
  }
  return SNMP_ERR_NOERROR;
}

// prtGeneralReset: a one-row column that reads notResetting (3) and accepts
// any SET without acting on it.
int prtGeneralResetHandler(netsnmp_mib_handler *, netsnmp_handler_registration *,
                           netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
  oid row[kPrtGeneralResetLength + 1];
  memcpy(row, kPrtGeneralReset, sizeof kPrtGeneralReset);
  row[kPrtGeneralResetLength] = 1;
  const long notResetting = 3;
  for (netsnmp_request_info *request = requests; request != nullptr; request = request->next) {
    netsnmp_variable_list *vb = request->requestvb;
    int cmp = snmp_oid_compare(vb->name, vb->name_length, row, kPrtGeneralResetLength + 1);
    if (reqinfo->mode == MODE_GET) {
      if (cmp == 0)
        snmp_set_var_typed_value(vb, ASN_INTEGER, &notResetting, sizeof notResetting);
      else
        netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
    } else if (reqinfo->mode == MODE_GETNEXT && cmp < 0) {
      snmp_set_var_objid(vb, row, kPrtGeneralResetLength + 1);
      snmp_set_var_typed_value(vb, ASN_INTEGER, &notResetting, sizeof notResetting);
    }
  }
  return SNMP_ERR_NOERROR;
}

bool registerSubtree(const char *name, Netsnmp_Node_Handler *handler, const oid *root, size_t len) {
  netsnmp_handler_registration *reg =
      netsnmp_create_handler_registration(name, handler, root, len, HANDLER_CAN_RWRITE);
  int rc = reg != nullptr ? netsnmp_register_handler(reg) : MIB_REGISTRATION_FAILED;
  if (rc != MIB_REGISTERED_OK)
    fprintf(stderr, "SNMP: registering %s failed (%d)\n", name, rc);
  return rc == MIB_REGISTERED_OK;
}

} // namespace

bool registerOwnMibs() {
  printf("Register QEL AUTO MIB.\n");
  bool ok = registerSubtree("QEL-AUTOSystem", enterpriseHandler, kEnterprise, kEnterpriseOidLength);
  ok = registerSubtree("QEL-PrtCompat", prtGeneralResetHandler, kPrtGeneralReset, kPrtGeneralResetLength) &&
       ok;
  return registerSystemTexts() && ok;
}

} // namespace vym::snmp

#endif // VYM_HAVE_NETSNMP
