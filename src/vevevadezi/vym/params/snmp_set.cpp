#include "vevevadezi/vym/params/snmp_set.h"

#include <limits.h>
#include <string.h>

namespace vym::params {

SnmpUndo *SnmpSetRequest::kept(const Param *p) {
  for (SnmpUndo &u : undo_)
    if (u.param == p)
      return &u;
  return nullptr;
}

SnmpUndo &SnmpSetRequest::keep(Param *p) {
  undo_.emplace_back();
  undo_.back().param = p;
  return undo_.back();
}

void SnmpSetRequest::drop(const Param *p) {
  for (size_t i = 0; i < undo_.size(); ++i) {
    if (undo_[i].param == p) {
      undo_.erase(undo_.begin() + static_cast<long>(i));
      return;
    }
  }
}

int snmpReadInteger(const void *value, int type, size_t len, int32_t *out) {
  if (value == nullptr)
    return SnmpError::WrongLength;
  long long v;
  if (len == sizeof(long)) {
    long l;
    memcpy(&l, value, sizeof l);
    // An Unsigned32 value held in a 4-byte long must not turn negative.
    v = (type == SnmpType::Unsigned32 && sizeof(long) == 4)
            ? static_cast<long long>(static_cast<unsigned long>(l))
            : static_cast<long long>(l);
  } else if (len == 4) {
    if (type == SnmpType::Unsigned32) {
      uint32_t u;
      memcpy(&u, value, sizeof u);
      v = u;
    } else {
      int32_t i;
      memcpy(&i, value, sizeof i);
      v = i;
    }
  } else {
    return SnmpError::WrongLength;
  }
  if (v < INT32_MIN || v > INT32_MAX || (type == SnmpType::Unsigned32 && v < 0))
    return SnmpError::WrongValue;
  *out = static_cast<int32_t>(v);
  return SnmpError::NoError;
}

} // namespace vym::params
