/*
 * Answers the MIB records' GET and SET requests. mibValue picks a source by record kind (a
 * parameter's SNMP encoding, a fixed integer, or a product identity field) and fills a MibValue.
 * mibSet routes the device reset object to its own handler and other writable parameters to the
 * parameter's setBySnmp for the given phase. The reset handler calls the hook stored by
 * setDeviceRestartHook, or restartDevice when none is stored. identityText builds its text on
 * first use and reuses it after that.
 */
#include "vevevadezi/vym/snmp/mib_values.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/snmp_set.h"

namespace vym::snmp {

using params::SnmpError;
using params::SnmpSetMode;
using params::SnmpType;

namespace {

// Written by setDeviceRestartHook and read in the COMMIT of a reset. It is atomic so that a store
// and a load on different threads do not race. Null selects restartDevice.
std::atomic<DeviceRestartHook> restartHook{nullptr};

int snmpTypeOf(const params::Param &p) {
  switch (p.paramClass()) {
  case params::ParamClass::Int:
  case params::ParamClass::Bool:
    return SnmpType::Integer;
  case params::ParamClass::List:
    // A list flagged to be served by key answers as text; any other list answers as an integer.
    return p.hasAnyFlag(params::ParamFlags::SnmpByKey) ? SnmpType::OctetString : SnmpType::Integer;
  case params::ParamClass::Ip4:
    return SnmpType::IpAddress;
  default:
    return SnmpType::OctetString;
  }
}

// Takes the parameter's raw SNMP bytes and returns false when snmpValue returns 0. An Integer must
// be exactly four bytes, copied in host order into an int32_t so the sign survives widening to
// long: the bytes of -1 give number -1, not 4294967295. An IpAddress must be exactly four bytes.
bool paramValue(const params::Param &p, MibValue &out) {
  std::string raw;
  if (p.snmpValue(raw) == 0)
    return false;
  out.type = snmpTypeOf(p);
  if (out.type == SnmpType::Integer) {
    int32_t v = 0;
    if (raw.size() != sizeof v)
      return false;
    memcpy(&v, raw.data(), sizeof v);
    out.number = v;
    return true;
  }
  if (out.type == SnmpType::IpAddress && raw.size() != 4)
    return false;
  out.bytes = std::move(raw);
  return true;
}

// Integer is the default type, and the text cases override it. A record value cast to an
// enumerator that no case matches falls through to false.
bool identityValue(MibIdentity what, MibValue &out) {
  const config::ProductInfo &p = config::productInfo();
  const config::FirmwareInfo &f = config::firmwareInfo();
  const config::SoftwareInfo &s = config::softwareInfo();
  out.type = SnmpType::Integer;
  switch (what) {
  case MibIdentity::Text:
    out.type = SnmpType::OctetString;
    out.bytes = identityText();
    return true;
  case MibIdentity::DefaultName:
    out.type = SnmpType::OctetString;
    // strnlen bounds the read to the array, so a name that fills it with no terminator is taken
    // whole.
    out.bytes.assign(p.default_name, strnlen(p.default_name, sizeof p.default_name));
    return true;
  case MibIdentity::MacAddress:
    out.type = SnmpType::OctetString;
    out.bytes.assign(reinterpret_cast<const char *>(p.ethaddr0), 6);
    return true;
  case MibIdentity::HwProject:
    out.number = p.hw_project;
    return true;
  case MibIdentity::ProductId:
    out.number = p.product_id;
    return true;
  case MibIdentity::FirmwareVersion:
    out.number = f.firmware_version;
    return true;
  case MibIdentity::CompatId:
    out.number = p.compat_id;
    return true;
  case MibIdentity::CompatLevel:
    out.number = f.compat_level;
    return true;
  case MibIdentity::SerialNo:
    out.number = p.serial_no;
    return true;
  case MibIdentity::Year:
    out.number = p.year;
    return true;
  case MibIdentity::Month:
    out.number = p.month;
    return true;
  case MibIdentity::SwVersion:
    out.number = s.version;
    return true;
  case MibIdentity::SwRelease:
    out.number = s.release;
    return true;
  case MibIdentity::SwSubrelease:
    out.number = s.subrelease;
    return true;
  case MibIdentity::HwMajor:
    out.number = p.hw_major;
    return true;
  case MibIdentity::HwMinor:
    out.number = p.hw_minor;
    return true;
  case MibIdentity::SoftwareId:
    out.number = s.software_id;
    return true;
  case MibIdentity::PortCount:
    out.number = p.printer_ports;
    return true;
  case MibIdentity::DeviceReset:
    // The reset object always reads as 0; it acts only on SET.
    out.number = 0;
    return true;
  }
  return false;
}

// The reset object checks its value in RESERVE1 and acts only in COMMIT, so a
// request that fails in another binding restarts nothing.
int deviceResetSet(int mode, const void *value, int type, size_t len) {
  // Every other phase succeeds without looking at the value.
  if (mode != SnmpSetMode::Reserve1 && mode != SnmpSetMode::Commit)
    return SnmpError::NoError;
  if (type != SnmpType::Integer)
    return SnmpError::WrongType;
  int32_t v = 0;
  int rc = params::snmpReadInteger(value, type, len, &v);
  // RESERVE1 only reports whether the value decodes. A decoding error returns its status in either
  // phase.
  if (rc != SnmpError::NoError || mode == SnmpSetMode::Reserve1)
    return rc;
  // 9 restarts with restartDevice(true), which resets to defaults first; 10 restarts with false.
  // Any other integer is accepted and does nothing.
  if (v == 9 || v == 10) {
    DeviceRestartHook hook = restartHook.load();
    (hook != nullptr ? hook : restartDevice)(v == 9);
  }
  return SnmpError::NoError;
}

} // namespace

std::string formatIdentityText(const char *productName, uint32_t version, uint32_t release,
                               uint32_t subrelease) {
  // For example, ("X", 2, 1, 7) gives "QEL X; version 2.1.7".
  std::string text = "QEL " + std::string(productName) + "; version " + std::to_string(version) + "." +
                     std::to_string(release) + "." + std::to_string(subrelease);
  // The object holds at most 63 characters (a long product name is cut).
  if (text.size() > kMaxIdentityText)
    text.resize(kMaxIdentityText);
  return text;
}

std::string identityText() {
  // The identity does not change while the daemon runs.
  static const std::string text = [] {
    const config::ProductInfo &p = config::productInfo();
    const config::SoftwareInfo &s = config::softwareInfo();
    // product_name may fill its array with no terminator, so its length is bounded before
    // formatIdentityText gets a C string.
    std::string name(p.product_name, strnlen(p.product_name, sizeof p.product_name));
    return formatIdentityText(name.c_str(), s.version, s.release, s.subrelease);
  }();
  return text;
}

bool mibValue(const MibRecord &r, const params::ParamTable &table, MibValue &out) {
  switch (r.kind) {
  case MibKind::Param: {
    const params::Param *p = table.find(r.key.c_str());
    // A missing key and a parameter that gives no value both answer false.
    return p != nullptr && paramValue(*p, out);
  }
  case MibKind::Constant:
    out.type = SnmpType::Integer;
    out.number = r.value;
    return true;
  case MibKind::Identity:
    // For identity records, value holds the MibIdentity enumerator.
    return identityValue(static_cast<MibIdentity>(r.value), out);
  }
  return false;
}

int mibSet(const MibRecord &r, params::SnmpSetRequest &request, int mode, const void *value, int type,
           size_t len) {
  // The reset object has no parameter behind it, so it is handled before the table lookup.
  if (r.kind == MibKind::Identity && static_cast<MibIdentity>(r.value) == MibIdentity::DeviceReset)
    return deviceResetSet(mode, value, type, len);
  params::Param *p = r.kind == MibKind::Param ? request.table().find(r.key.c_str()) : nullptr;
  std::string ignored;
  // A non-parameter record, a missing or read-only parameter, or one that yields no value is
  // refused with notWritable in RESERVE1 only; later phases return NoError. The probe into ignored
  // only checks that a value exists.
  if (p == nullptr || p->hasAnyFlag(params::ParamFlags::ReadOnly) || p->snmpValue(ignored) == 0)
    return mode == SnmpSetMode::Reserve1 ? kSnmpNotWritable : SnmpError::NoError;
  printf("call wrapper %s\n", r.key.c_str());
  return p->setBySnmp(request, mode, value, type, len);
}

void setDeviceRestartHook(DeviceRestartHook hook) {
  restartHook.store(hook);
}

// With factoryReset, resets the table to defaults when one exists, then starts a shutdown task.
// The task is deleted here only when it fails to start.
void restartDevice(bool factoryReset) {
  if (factoryReset) {
    params::ParamTable *table = params::paramTable();
    if (table != nullptr)
      table->resetToDefaults();
  }
  runtime::Task *task = new runtime::ShutDownTask(1);
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

} // namespace vym::snmp
