// The SNMP SET road into the parameters: phase numbers, error statuses, value
// types, and the per-request state that lets one request undo its own changes.
//
// The agent runs every phase for all variable bindings of a request before the
// next phase. Old values are therefore kept per request and per parameter: the
// first change of a parameter in a request keeps its old value, later bindings of
// the same parameter leave it alone, and UNDO restores it once.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::params {

class Param;
class ParamTable;

// SET phases, in the order the agent runs them.
struct SnmpSetMode {
  static constexpr int Reserve1 = 0;
  static constexpr int Reserve2 = 1;
  static constexpr int Action = 2;
  static constexpr int Commit = 3;
  static constexpr int Free = 4;
  static constexpr int Undo = 5;
};

// SNMP error statuses returned by setBySnmp.
struct SnmpError {
  static constexpr int NoError = 0;
  static constexpr int NoSuchName = 2;
  static constexpr int GenErr = 5;
  static constexpr int NoAccess = 6;
  static constexpr int WrongType = 7;
  static constexpr int WrongLength = 8;
  static constexpr int WrongValue = 10;
};

// ASN.1 value types of the variable bindings.
struct SnmpType {
  static constexpr int Integer = 2;
  static constexpr int OctetString = 4;
  static constexpr int IpAddress = 0x40;
  static constexpr int Unsigned32 = 0x42;
};

// The old value of one parameter, kept for UNDO.
struct SnmpUndo {
  Param *param = nullptr;
  uint8_t modified = 0;     // the modified mark before the change
  int32_t number = 0;       // IntParam/BoolParam value, P3List row
  bool hasText = false;     // StringParam: false for a null value
  std::string text;         // StringParam value
  net::SockAddress address; // Ip4Address/Ip6Address value
  net::EtherAddress mac;    // MacAddress value
};

// One SET request. The agent makes one per request and passes it to every phase
// of every binding; it is used by the agent's thread only.
class SnmpSetRequest {
public:
  explicit SnmpSetRequest(ParamTable &table) : table_(table) {}
  SnmpSetRequest(const SnmpSetRequest &) = delete;
  SnmpSetRequest &operator=(const SnmpSetRequest &) = delete;

  ParamTable &table() { return table_; }

  // The kept old value of p, or null when none is kept.
  SnmpUndo *kept(const Param *p);
  // A new, empty entry for p (call only when kept(p) is null).
  SnmpUndo &keep(Param *p);
  // Drops the kept value of p (COMMIT, FREE, UNDO).
  void drop(const Param *p);
  // Number of kept values (for tests).
  size_t keptCount() const { return undo_.size(); }

private:
  ParamTable &table_;
  std::vector<SnmpUndo> undo_;
};

// Reads an INTEGER or Unsigned32 value of len bytes: 4, or the size of the agent's
// long (8 on 64-bit hosts). Returns NoError with *out set, WrongLength for any other
// length, WrongValue when the value does not fit 32 signed bits.
int snmpReadInteger(const void *value, int type, size_t len, int32_t *out);

} // namespace vym::params
