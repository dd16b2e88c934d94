#include "vevevadezi/vym/params/string_param.h"

#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/param_hooks.h"

namespace vym::params {

namespace {

bool isUpperOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The display code rule of disp_def.
bool isDisplayCode(const char *text) {
  if (strlen(text) != 2 || !isUpperOrDigit(text[0]) || !isUpperOrDigit(text[1]))
    return false;
  return !(text[0] == 'E' && text[1] >= '0' && text[1] <= '9');
}

// The supplicant takes an extra network setting as "name value": a name of
// letters, digits and '_', one blank, the value. Anything else ("name=value")
// makes it refuse the whole network.
bool isSupplicantSetting(const char *text) {
  const char *p = text;
  while (text::isAsciiWordChar(static_cast<unsigned char>(*p)))
    ++p;
  return p > text && p[0] == ' ' && p[1] != '\0' && p[1] != ' ' && p[1] != '\t';
}

// A blank or tab at either end of a non-empty text.
bool hasEdgeBlank(const char *text, size_t n) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return n > 0 && (blank(text[0]) || blank(text[n - 1]));
}

bool equalsText(const char *text, size_t n, const char *literal) {
  return n == strlen(literal) && memcmp(text, literal, n) == 0;
}

} // namespace

StringParam::StringParam(const char *name, const char *defaultText, const ParamLimits *limits, uint32_t flags)
    : Param(name, flags), text_(defaultText) {
  if (limits != nullptr) {
    limits_ = *limits;
    hasLimits_ = true;
  }
}

StringParam::~StringParam() {
  if (owned_)
    free(const_cast<char *>(text_));
}

std::string StringParam::rawValue() const {
  Guard g(*this);
  return text_ != nullptr ? std::string(text_) : std::string();
}

std::string StringParam::value() const {
  std::string v = rawValue();
  if (hasAnyFlag(ParamFlags::Translate) && !v.empty())
    return translateParamText(v.c_str());
  return v;
}

int StringParam::validate(const char *text) const {
  if (text == nullptr)
    return 1;
  size_t n = strlen(text);
  if (hasLineBreakOrNul(text, n)) {
    reportLineBreak();
    return 0;
  }
  if (strcmp(name(), "disp_def") == 0)
    return isDisplayCode(text);
  if (hasEdgeBlank(text, n))
    return 0;
  // The mask a page shows keeps the value when posted back, whatever the
  // length limits (a password of at least 8 characters shows 4).
  if (isMasked() && equalsText(text, n, kMask))
    return 1;
  if (n > 0 && strcmp(name(), "auth_wpa_addon") == 0 && !isSupplicantSetting(text))
    return 0;
  if (!hasLimits_)
    return 1;
  if (n == 0 && isMasked())
    return 1;
  size_t compared = n;
  if (hasAnyFlag(ParamFlags::Hashed) && n > 0)
    compared = ((n - 1) / 8 + 1) * 11 + 2;
  return compared >= static_cast<size_t>(limits_.min < 0 ? 0 : limits_.min) &&
         compared <= static_cast<size_t>(limits_.max < 0 ? 0 : limits_.max);
}

bool StringParam::replaceLocked(const char *text, size_t n) {
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr)
    return false;
  memcpy(copy, text, n);
  copy[n] = '\0';
  if (owned_)
    free(const_cast<char *>(text_));
  text_ = copy;
  owned_ = true;
  return true;
}

int StringParam::store(const char *text, int len) {
  if (text == nullptr)
    return 0;
  size_t n = len < 0 ? strlen(text) : static_cast<size_t>(len);
  if (isMasked() && equalsText(text, n, kMask))
    return 1;
  bool hashed = hasAnyFlag(ParamFlags::Hashed);
  if (hashed && equalsText(text, n, kHashStandIn))
    return 1;
  if (hasLineBreakOrNul(text, n))
    return 0;
  // An empty text needs no hash: it clears the password like any other text.
  if (hashed && n > 0) {
    const ParamHooks &hooks = paramHooks();
    std::string plain(text, n);
    {
      Guard g(*this);
      if (hooks.matchesPasswordHash != nullptr && text_ != nullptr &&
          hooks.matchesPasswordHash(plain.c_str(), text_))
        return 1;
    }
    std::string hash;
    if (hooks.makePasswordHash == nullptr || !hooks.makePasswordHash(plain.c_str(), &hash))
      return 0;
    Guard g(*this);
    if (!replaceLocked(hash.data(), hash.size()))
      return 0;
    modified_.store(1);
    return 1;
  }
  Guard g(*this);
  size_t current = text_ != nullptr ? strlen(text_) : 0;
  if (text_ != nullptr && current == n && memcmp(text_, text, n) == 0)
    return 1;
  if (!replaceLocked(text, n))
    return 0;
  modified_.store(1);
  return 1;
}

int StringParam::storeHash(const char *hash) {
  if (hash == nullptr)
    return 0;
  size_t n = strlen(hash);
  if (hasLineBreakOrNul(hash, n) || hasEdgeBlank(hash, n))
    return 0;
  if (hasLimits_ && n > 0 &&
      (n < static_cast<size_t>(limits_.min < 0 ? 0 : limits_.min) ||
       n > static_cast<size_t>(limits_.max < 0 ? 0 : limits_.max)))
    return 0;
  Guard g(*this);
  if (text_ != nullptr && strcmp(text_, hash) == 0)
    return 1;
  if (!replaceLocked(hash, n))
    return 0;
  modified_.store(1);
  return 1;
}

std::string StringParam::toText() const {
  std::string v = rawValue();
  if (v.empty())
    return v;
  if (isMasked())
    return kMask;
  if (hasAnyFlag(ParamFlags::Translate))
    return translateParamText(v.c_str());
  return v;
}

int StringParam::hasValue() const {
  Guard g(*this);
  return text_ != nullptr && text_[0] != '\0';
}

int StringParam::snmpBytes(std::string &out) const {
  out = rawValue();
  if (!out.empty() && isMasked())
    out = kMask;
  return 1;
}

int StringParam::snmpCheck(const void *value, int type, size_t len) const {
  if (type != SnmpType::OctetString)
    return SnmpError::WrongType;
  if (len > kMaxSetLength)
    return SnmpError::WrongLength;
  if (hasLimits_ && (len < static_cast<size_t>(limits_.min < 0 ? 0 : limits_.min) ||
                     len > static_cast<size_t>(limits_.max < 0 ? 0 : limits_.max)))
    return SnmpError::WrongLength;
  if (len > 0 && value == nullptr)
    return SnmpError::WrongValue;
  // The agent's octet strings are counted, not terminated: validate a
  // terminated copy, and refuse a NUL inside the count.
  std::string copy = len > 0 ? std::string(static_cast<const char *>(value), len) : std::string();
  if (memchr(copy.data(), '\0', len) != nullptr)
    return SnmpError::WrongValue;
  return validate(copy.c_str()) ? SnmpError::NoError : SnmpError::WrongValue;
}

int StringParam::snmpApply(const void *value, int, size_t len) {
  std::string copy =
      len > 0 && value != nullptr ? std::string(static_cast<const char *>(value), len) : std::string();
  return store(copy.c_str(), static_cast<int>(copy.size())) ? SnmpError::NoError : SnmpError::GenErr;
}

void StringParam::keepUndo(SnmpUndo &u) const {
  Guard g(*this);
  u.hasText = text_ != nullptr;
  u.text = text_ != nullptr ? text_ : "";
  u.modified = modified_.load();
}

void StringParam::restoreUndo(const SnmpUndo &u) {
  Guard g(*this);
  if (!u.hasText) {
    if (owned_)
      free(const_cast<char *>(text_));
    text_ = nullptr;
    owned_ = false;
  } else if (text_ == nullptr || u.text != text_) {
    // When the copy cannot be made the new value stays; nothing else can be done.
    replaceLocked(u.text.data(), u.text.size());
  }
  modified_.store(u.modified);
}

} // namespace vym::params
