/*
 * Implements a parameter whose value is one selected row of a constant table of key, display and
 * extra columns. The selection is an atomic row index, with kNoRow meaning none. Store, SNMP apply
 * and undo restore change it under the parameter's lock, and selectLocked keeps the modified mark
 * against the row selected when the mark was last clear. Group heading rows keyed kGroupKey can be
 * looked up but never selected. SNMP reads and writes the selection as the key text or as the row
 * number, depending on the SnmpByKey flag.
 */
#include "vevevadezi/vym/params/p3_list.h"

#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/params/param_hooks.h"

namespace vym::params {

P3List::P3List(const char *name, const char *defaultKey, int rowCount, const P3ListRow *rows, uint32_t flags)
    : Param(name, flags), rows_(rows), count_(rowCount < 0 ? 0 : static_cast<uint32_t>(rowCount)),
      row_(kNoRow) {
  uint32_t row = indexOfKey(defaultKey);
  // A missing default key, or one naming a group heading, leaves no row selected.
  row_.store(isSelectable(row) ? row : kNoRow);
}

bool P3List::isSelectable(uint32_t row) const {
  // kNoRow and any index past count_ fail the range test before rows_ is read.
  return row < count_ && strcmp(rows_[row].key, kGroupKey) != 0;
}

uint32_t P3List::indexOfKey(const char *key) const {
  if (key == nullptr)
    return kNoRow;
  // Linear scan, so duplicate keys resolve to the first; the match is case-sensitive, unlike
  // matches().
  for (uint32_t i = 0; i < count_; ++i)
    if (strcmp(rows_[i].key, key) == 0)
      return i;
  return kNoRow;
}

const char *P3List::currentKey() const {
  uint32_t row = selectedRow();
  return row < count_ ? rows_[row].key : "";
}

std::string P3List::currentText() const {
  uint32_t row = selectedRow();
  if (row >= count_)
    return std::string();
  if (hasAnyFlag(ParamFlags::Translate))
    return translateParamText(rows_[row].display);
  return rows_[row].display;
}

int P3List::matches(const char *key) const {
  return key != nullptr && strcasecmp(currentKey(), key) == 0;
}

int P3List::matchesAny(const char *const *keys) const {
  if (keys == nullptr)
    return 0;
  for (; *keys != nullptr; ++keys)
    if (matches(*keys))
      return 1;
  return 0;
}

int P3List::validate(const char *text) const {
  return isSelectable(indexOfKey(text));
}

void P3List::selectLocked(uint32_t row) {
  uint32_t current = selectedRow();
  // With baseline row 2, selecting 5 sets the mark, and selecting 2 again clears it; selecting
  // another row while marked keeps the mark.
  if (row == current)
    return;
  if (modified_.load() == 0) {
    baseline_ = current;
    modified_.store(1);
  } else if (row == baseline_) {
    modified_.store(0);
  }
  row_.store(row, std::memory_order_relaxed);
}

// The length argument is ignored, so the text must be NUL-terminated.
int P3List::store(const char *text, int) {
  uint32_t row = indexOfKey(text);
  if (!isSelectable(row))
    return 0;
  Guard g(*this);
  selectLocked(row);
  return 1;
}

std::string P3List::text(int selector) const {
  uint32_t row;
  if (selector < 0)
    row = selectedRow();
  else if ((selector & (kDisplayColumn | kExtraColumn)) == 0)
    row = static_cast<uint32_t>(selector);
  else
    row = static_cast<uint32_t>(selector) & 0xffffu;
  if (row >= count_) {
    fprintf(stderr, "ERROR P3List ill base idx:x%08x\n", row);
    return std::string();
  }
  if (selector & kExtraColumn)
    return rows_[row].extra;
  if (selector & kDisplayColumn) {
    if (hasAnyFlag(ParamFlags::Translate))
      return translateParamText(rows_[row].display);
    return rows_[row].display;
  }
  return rows_[row].key;
}

int P3List::snmpBytes(std::string &out) const {
  uint32_t row = selectedRow();
  if (row >= count_)
    return 0;
  if (hasAnyFlag(ParamFlags::SnmpByKey)) {
    out = rows_[row].key;
  } else {
    int32_t v = static_cast<int32_t>(row);
    // Without SnmpByKey the row index is sent as 4 bytes in host order.
    out.assign(reinterpret_cast<const char *>(&v), sizeof v);
  }
  return 1;
}

int P3List::snmpCheck(const void *value, int type, size_t len) const {
  if (hasAnyFlag(ParamFlags::SnmpByKey)) {
    if (type != SnmpType::OctetString)
      return SnmpError::WrongType;
    // The length is checked before the copy, so at most 64 bytes are copied.
    if (len > kMaxKeyLength)
      return SnmpError::WrongLength;
    std::string key = len > 0 && value != nullptr ? std::string(static_cast<const char *>(value), len) : "";
    // A key with an embedded NUL is refused, since c_str() would cut it short and could match a
    // shorter key.
    if (key.size() != len || memchr(key.data(), '\0', len) != nullptr)
      return SnmpError::WrongValue;
    return validate(key.c_str()) ? SnmpError::NoError : SnmpError::WrongValue;
  }
  if (type != SnmpType::Integer && type != SnmpType::Unsigned32)
    return SnmpError::WrongType;
  int32_t v;
  int rc = snmpReadInteger(value, type, len, &v);
  if (rc != SnmpError::NoError)
    return rc;
  // Negative numbers are refused before the unsigned cast, which would turn them into large row
  // indices.
  return v >= 0 && isSelectable(static_cast<uint32_t>(v)) ? SnmpError::NoError : SnmpError::WrongValue;
}

int P3List::snmpApply(const void *value, int type, size_t len) {
  uint32_t row;
  if (hasAnyFlag(ParamFlags::SnmpByKey)) {
    std::string key = len > 0 && value != nullptr ? std::string(static_cast<const char *>(value), len) : "";
    // The key is not checked again for length or NULs here; the selectability test below refuses
    // any key that names no selectable row.
    row = indexOfKey(key.c_str());
  } else {
    int32_t v;
    if (snmpReadInteger(value, type, len, &v) != SnmpError::NoError || v < 0)
      return SnmpError::WrongValue;
    row = static_cast<uint32_t>(v);
  }
  if (!isSelectable(row))
    return SnmpError::WrongValue;
  Guard g(*this);
  selectLocked(row);
  return SnmpError::NoError;
}

void P3List::keepUndo(SnmpUndo &u) const {
  Guard g(*this);
  u.number = static_cast<int32_t>(selectedRow());
  u.modified = modified_.load();
}

void P3List::restoreUndo(const SnmpUndo &u) {
  Guard g(*this);
  // The kept row goes back as it was, "none" included, with the mark it had.
  row_.store(static_cast<uint32_t>(u.number), std::memory_order_relaxed);
  modified_.store(u.modified);
}

} // namespace vym::params
