// IntParam (a signed 32-bit number) and BoolParam (on/off, 1/0).
#pragma once

#include "vevevadezi/vym/params/param.h"

namespace vym::params {

class IntParam : public Param {
public:
  static constexpr ParamClass kClass = ParamClass::Int;

  // limits null: no {min, max} pair.
  IntParam(const char *name, int32_t value, const ParamLimits *limits, uint32_t flags);

  int32_t value() const { return value_.load(std::memory_order_relaxed); }
  bool hasLimits() const { return hasLimits_; }
  ParamLimits limits() const { return limits_; }

  // Run-time writers: stores v and sets the modified mark when v differs;
  // 1 when it changed.
  int setValue(int32_t v);
  // 0 when a {min, max} pair exists and v lies outside it, else setValue and 1.
  int setChecked(int32_t v);

  ParamClass paramClass() const override { return ParamClass::Int; }
  // With a pair: an optional "-", then only letters and digits; the number is
  // the leading decimal digits ("12ab" counts as 12) and must lie within the
  // pair. A number beyond 32 bits is refused. Without a pair anything goes.
  int validate(const char *text) const override;
  // The leading decimal number of the text (like atoi: "abc" is 0); refuses
  // len > 30 and numbers beyond 32 bits.
  int store(const char *text, int len) override;
  std::string toText() const override;
  std::string fileText() const override { return toText(); }
  int hasValue() const override { return 1; }
  int isOn() const override { return value() != 0; }
  int isOff() const override { return value() == 0; }

protected:
  int snmpBytes(std::string &out) const override;
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
  void keepUndo(SnmpUndo &u) const override;
  void restoreUndo(const SnmpUndo &u) override;

  // Writes v under the held mutex. A mark that goes from clear to set records
  // the value it started from, so a change that is reversed before the mark is
  // taken can clear the mark again (BoolParam and P3List stores).
  void writeLocked(int32_t v, bool clearWhenReverted);

  std::atomic<int32_t> value_;
  int32_t baseline_ = 0;
  ParamLimits limits_{0, 0};
  bool hasLimits_ = false;
};

class BoolParam : public IntParam {
public:
  static constexpr ParamClass kClass = ParamClass::Bool;

  BoolParam(const char *name, bool on, uint32_t flags);

  const char *yesNo() const { return value() != 0 ? "yes" : "no"; }

  ParamClass paramClass() const override { return ParamClass::Bool; }
  bool isA(ParamClass c) const override { return c == ParamClass::Bool || c == ParamClass::Int; }
  // "on" or "off", case ignored.
  int validate(const char *text) const override;
  // Lower case "on" or "off" only ("ON" passes validate but is refused here).
  // The mark ends up set exactly when the value differs from the value it had
  // when the mark was last clear.
  int store(const char *text, int len) override;
  std::string toText() const override { return value() != 0 ? "on" : "off"; }
  std::string fileText() const override { return toText(); }
};

// Parses the leading decimal number of text as atoi would (blanks, a sign, then
// digits; no digits gives 0). False when the number does not fit 32 bits.
bool parseLeadingInt(const char *text, int32_t *out);

} // namespace vym::params
