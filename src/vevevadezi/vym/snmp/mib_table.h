// The objects the agent serves below the enterprise subtree 1.3.6.1.4.1.32473:
// one scalar per parameter of the parameter MIB, the table row counts and row
// numbers, and the identity objects. The list is made from a compact table of
// families joined with the parameter keys, sorted by object identifier.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace vym::snmp {

// The enterprise subtree every record lies below.
extern const uint32_t kEnterpriseOid[7];
constexpr size_t kEnterpriseOidLength = 7;

enum class MibKind : uint8_t {
  Param,    // a parameter, by key
  Constant, // an INTEGER constant (table row counts, row numbers)
  Identity, // a product identity value (MibIdentity)
};

// The identity objects.
enum class MibIdentity : uint8_t {
  Text,
  DefaultName,
  MacAddress,
  HwProject,
  ProductId,
  FirmwareVersion,
  CompatId,
  CompatLevel,
  SerialNo,
  Year,
  Month,
  SwVersion,
  SwRelease,
  SwSubrelease,
  HwMajor,
  HwMinor,
  SoftwareId,
  PortCount,
  DeviceReset,
};

struct MibRecord {
  // Sub-identifiers below the enterprise subtree, followed by the instance 0.
  std::vector<uint32_t> oid;
  MibKind kind;
  std::string key; // Param: the parameter key
  int32_t value;   // Constant: the value; Identity: the MibIdentity
};

// Every record, sorted by oid (each oid once).
const std::vector<MibRecord> &mibRecords();

// The record whose oid equals sub (sub-identifiers below the enterprise
// subtree); null when none.
const MibRecord *findMibRecord(const uint32_t *sub, size_t len);
// The record of the object that sub names a wrong instance of (its object
// identifier followed by anything but the record's own instance 0); null when
// sub lies below no object.
const MibRecord *findMibObjectOf(const uint32_t *sub, size_t len);
// Index in mibRecords() of the first record whose oid is greater than sub
// (mibRecords().size() when none).
size_t firstMibRecordAfter(const uint32_t *sub, size_t len);

// "2.50.2.1.2.3.0" for tests and messages.
std::string oidText(const std::vector<uint32_t> &oid);

} // namespace vym::snmp
