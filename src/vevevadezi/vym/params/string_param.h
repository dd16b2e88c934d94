// StringParam: a text value with a length range.
#pragma once

#include "vevevadezi/vym/params/param.h"

namespace vym::params {

class StringParam : public Param {
public:
  static constexpr ParamClass kClass = ParamClass::String;
  // What pages and SNMP show for a non-empty Secret or Hashed value; storing it
  // keeps the value.
  static constexpr const char *kMask = "****";
  // The stand-in a form sends back for a kept Hashed value; storing it keeps the value.
  static constexpr const char *kHashStandIn = "Tq3Zr8LmPx1Vd";

  // defaultText is static and not owned; limits null: no length range.
  StringParam(const char *name, const char *defaultText, const ParamLimits *limits, uint32_t flags);
  ~StringParam() override;

  // A copy of the value, translated when the parameter carries Translate.
  std::string value() const;
  // A copy of the raw value.
  std::string rawValue() const;
  bool hasLimits() const { return hasLimits_; }
  ParamLimits limits() const { return limits_; }

  ParamClass paramClass() const override { return ParamClass::String; }
  // A null text passes. CR, LF are refused, and so is a blank or tab at either
  // end (the parameter file trims them, so such a value would change silently
  // at the next start). An empty text and the mask pass for Secret and
  // Hashed. The length (Hashed: the length of its hash) must lie within the
  // limits. disp_def has its own rule: two characters of [A-Z0-9], not "E" and a
  // digit (those codes are the display's errors); so has a non-empty
  // auth_wpa_addon: one supplicant setting "name value" (a name of letters,
  // digits and '_', one blank, the value).
  int validate(const char *text) const override;
  // "****" keeps a Secret/Hashed value, kHashStandIn a Hashed one. The copy (or
  // hash) is made first: when it fails, the old value stays and 0 is returned.
  // A text with CR, LF or NUL within len is refused. An empty text clears a
  // Hashed value without hashing.
  int store(const char *text, int len) override;
  // A hash read back from the parameter file, taken as it stands (no new hash
  // is made). The text is checked like a plain text: length limits, no line
  // break, no blank at either end. 1 stored or unchanged, 0 refused.
  int storeHash(const char *hash);
  std::string toText() const override;
  std::string fileText() const override { return rawValue(); }
  int hasValue() const override;

protected:
  int snmpBytes(std::string &out) const override;
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
  void keepUndo(SnmpUndo &u) const override;
  void restoreUndo(const SnmpUndo &u) override;

private:
  // Replaces the value with an owned copy of n bytes under the held mutex;
  // false (value unchanged) when the copy cannot be made.
  bool replaceLocked(const char *text, size_t n);
  bool isMasked() const { return hasAnyFlag(ParamFlags::Secret | ParamFlags::Hashed); }

  const char *text_;
  bool owned_ = false;
  ParamLimits limits_{0, 0};
  bool hasLimits_ = false;
};

} // namespace vym::params
