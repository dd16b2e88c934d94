/*
 * Implements integer and on/off parameters over an atomic value with a modified mark. Writers
 * parse text with parseLeadingInt, take the parameter's lock and go through writeLocked, which
 * records the pre-change baseline when the mark goes from clear to set. SNMP sets run snmpCheck
 * and then snmpApply, and keepUndo and restoreUndo save and put back value and mark together.
 * BoolParam narrows the limits to 0..1 and accepts only "on"/"off" text.
 */
#include "vevevadezi/vym/params/int_param.h"

#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::params {

namespace {

bool isAsciiDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool isAsciiAlnum(unsigned char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr ParamLimits kBoolLimits{0, 1};

} // namespace

bool parseLeadingInt(const char *text, int32_t *out) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (text::isAsciiSpace(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  int64_t v = 0;
  for (; isAsciiDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    // Stops once past INT32_MAX + 1, the largest magnitude a negative int32 can have, so a long
    // digit string never overflows the int64.
    if (v > static_cast<int64_t>(INT32_MAX) + 1)
      return false;
  }
  if (negative)
    v = -v;
  // Only a positive value can exceed here: "-2147483648" passes as INT32_MIN, while "2147483648"
  // is refused.
  if (v > INT32_MAX)
    return false;
  *out = static_cast<int32_t>(v);
  return true;
}

IntParam::IntParam(const char *name, int32_t value, const ParamLimits *limits, uint32_t flags)
    : Param(name, flags), value_(value) {
  if (limits != nullptr) {
    limits_ = *limits;
    hasLimits_ = true;
  }
}

void IntParam::writeLocked(int32_t v, bool clearWhenReverted) {
  int32_t current = value_.load(std::memory_order_relaxed);
  if (v == current)
    return;
  // On the first change since the mark was clear, remember the starting value. With
  // clearWhenReverted, writing that baseline back clears the mark: off to on sets it, then on to
  // off clears it.
  if (modified_.load() == 0) {
    baseline_ = current;
    modified_.store(1);
  } else if (clearWhenReverted && v == baseline_) {
    modified_.store(0);
  }
  value_.store(v, std::memory_order_relaxed);
}

int IntParam::setValue(int32_t v) {
  Guard g(*this);
  // The value is read again under the lock; an equal value returns 0 without touching the mark.
  if (v == value())
    return 0;
  writeLocked(v, false);
  return 1;
}

int IntParam::setChecked(int32_t v) {
  if (hasLimits_ && (v < limits_.min || v > limits_.max))
    return 0;
  // Returns 1 even when the value already was v, since setValue's result is dropped.
  setValue(v);
  return 1;
}

int IntParam::validate(const char *text) const {
  if (!hasLimits_)
    return 1;
  if (text == nullptr)
    return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // Only letters and digits may follow an optional minus sign; a plus sign or a blank makes the
  // text invalid even though parseLeadingInt would accept it.
  if (*p == '-')
    ++p;
  for (; *p != '\0'; ++p)
    if (!isAsciiAlnum(*p))
      return 0;
  int32_t v;
  if (!parseLeadingInt(text, &v))
    return 0;
  return v >= limits_.min && v <= limits_.max;
}

int IntParam::store(const char *text, int len) {
  if (text == nullptr)
    return 0;
  char buf[32];
  const char *t = text;
  if (len >= 0) {
    // A length above 30 is refused rather than cut, so the copy and its terminator always fit the
    // 32-byte buffer.
    if (len > 30)
      return 0;
    memcpy(buf, text, static_cast<size_t>(len));
    buf[len] = '\0';
    t = buf;
  }
  int32_t v;
  if (!parseLeadingInt(t, &v))
    return 0;
  Guard g(*this);
  writeLocked(v, false);
  return 1;
}

std::string IntParam::toText() const {
  return std::to_string(value());
}

int IntParam::snmpBytes(std::string &out) const {
  int32_t v = value();
  // The SNMP bytes are the value in host byte order.
  out.assign(reinterpret_cast<const char *>(&v), sizeof v);
  return 1;
}

int IntParam::snmpCheck(const void *value, int type, size_t len) const {
  if (type != SnmpType::Integer && type != SnmpType::Unsigned32)
    return SnmpError::WrongType;
  int32_t v;
  int rc = snmpReadInteger(value, type, len, &v);
  if (rc != SnmpError::NoError)
    return rc;
  if (hasLimits_ && (v < limits_.min || v > limits_.max))
    return SnmpError::WrongValue;
  return SnmpError::NoError;
}

int IntParam::snmpApply(const void *value, int type, size_t len) {
  int32_t v;
  int rc = snmpReadInteger(value, type, len, &v);
  if (rc != SnmpError::NoError)
    return rc;
  // No limit check here; it relies on snmpCheck having run first, as setBySnmp does in its Action
  // step.
  setValue(v);
  return SnmpError::NoError;
}

void IntParam::keepUndo(SnmpUndo &u) const {
  Guard g(*this);
  u.number = value();
  u.modified = modified_.load();
}

void IntParam::restoreUndo(const SnmpUndo &u) {
  Guard g(*this);
  // Value and mark are written directly, bypassing writeLocked, so baseline_ is left as it was.
  value_.store(u.number, std::memory_order_relaxed);
  modified_.store(u.modified);
}

BoolParam::BoolParam(const char *name, bool on, uint32_t flags)
    : IntParam(name, on ? 1 : 0, &kBoolLimits, flags) {}

int BoolParam::validate(const char *text) const {
  return text != nullptr && (strcasecmp(text, "on") == 0 || strcasecmp(text, "off") == 0);
}

int BoolParam::store(const char *text, int len) {
  if (text == nullptr)
    return 0;
  size_t n = len < 0 ? strlen(text) : static_cast<size_t>(len);
  int32_t v;
  if (n == 2 && memcmp(text, "on", 2) == 0)
    v = 1;
  else if (n == 3 && memcmp(text, "off", 3) == 0)
    v = 0;
  else
    return 0;
  Guard g(*this);
  // With clearWhenReverted, storing back the baseline value clears the mark again.
  writeLocked(v, true);
  return 1;
}

} // namespace vym::params
