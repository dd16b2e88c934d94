#include "vevevadezi/vym/web/template/form_fields.h"

#include <algorithm>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::web {

namespace {

std::string decoded(const std::string &raw) {
  std::string value = raw;
  value.resize(decodeFormValue(&value[0], value.size()));
  return value;
}

// The compared part of a check-box prefix: up to and including its first '_'.
size_t comparedLength(const char *prefix) {
  const char *underscore = strchr(prefix, '_');
  return underscore != nullptr ? static_cast<size_t>(underscore - prefix) + 1 : strlen(prefix);
}

// A check-box field "<Prefix>n": sets bit n (0..31) and returns true.
bool checkBoxBit(const std::string &name, const char *prefix, size_t compared, unsigned *bits) {
  if (name.size() <= compared || !isupper(static_cast<unsigned char>(name[0])) ||
      name.compare(0, compared, prefix, compared) != 0) {
    return false;
  }
  long n = strtol(name.c_str() + compared, nullptr, 10);
  if (n >= 0 && n < 32) {
    *bits |= 1u << n;
  }
  return true;
}

} // namespace

size_t decodeFormValue(char *value, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    char c = value[in];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && in + 2 < length &&
               text::hexDigit(static_cast<unsigned char>(value[in + 1])) >= 0 &&
               text::hexDigit(static_cast<unsigned char>(value[in + 2])) >= 0) {
      c = static_cast<char>(text::hexDigit(static_cast<unsigned char>(value[in + 1])) * 16 +
                            text::hexDigit(static_cast<unsigned char>(value[in + 2])));
      in += 2;
    }
    value[out++] = c;
  }
  if (out < length) {
    value[out] = '\0';
  }
  return out;
}

FormFields::FormFields(const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string field = text.substr(start, end - start);
    size_t eq = field.find('=');
    if (eq != std::string::npos) {
      std::string raw = field.substr(eq + 1);
      raw.resize(strnlen(raw.c_str(), raw.size()));
      fields_.push_back(Field{field.substr(0, eq), raw, decoded(raw)});
    }
    start = end + 1;
  }
}

const char *FormFields::getFormVar(const char *name, const char *from) const {
  if (name == nullptr) {
    return nullptr;
  }
  size_t first = 0;
  for (size_t i = 0; from != nullptr && i < fields_.size(); ++i) {
    if (fields_[i].value.c_str() == from) {
      first = i + 1;
    }
  }
  for (size_t i = first; i < fields_.size(); ++i) {
    if (fields_[i].name == name) {
      return fields_[i].value.c_str();
    }
  }
  return nullptr;
}

params::Param *FormFields::target(const Field &field, const params::ParamTable &table,
                                  std::string &value) const {
  std::string name = field.name.compare(0, 2, "__") == 0 ? field.name.substr(2) : field.name;
  if (name.empty() || !islower(static_cast<unsigned char>(name[0]))) {
    return nullptr;
  }
  params::Param *param = table.find(name.c_str());
  if (param == nullptr || param->hasAnyFlag(params::ParamFlags::ReadOnly)) {
    return nullptr;
  }
  std::string raw = field.raw;
  while (!raw.empty() && isspace(static_cast<unsigned char>(raw.back()))) {
    raw.pop_back();
  }
  value = decoded(raw);
  return param;
}

int FormFields::applyForm(params::ParamTable &table, const char *prefix, unsigned *bits) const {
  bool withBits = prefix != nullptr && bits != nullptr;
  size_t compared = withBits ? comparedLength(prefix) : 0;
  if (withBits) {
    *bits = 0;
  }
  int changed = 0;
  for (const Field &field : fields_) {
    if (withBits && checkBoxBit(field.name, prefix, compared, bits)) {
      continue;
    }
    std::string value;
    params::Param *param = target(field, table, value);
    if (param != nullptr && param->set(value.c_str(), static_cast<int>(value.size())) != 0) {
      ++changed;
    }
  }
  return changed;
}

std::vector<std::string> FormFields::refusedFields(const params::ParamTable &table) const {
  std::vector<std::string> refused;
  for (const Field &field : fields_) {
    std::string value;
    params::Param *param = target(field, table, value);
    bool bad = param != nullptr && (value.size() > params::Param::kMaxSetLength ||
                                    params::hasLineBreakOrNul(value.c_str(), value.size()) ||
                                    param->validate(value.c_str()) == 0);
    if (bad && std::find(refused.begin(), refused.end(), param->name()) == refused.end()) {
      refused.push_back(param->name());
    }
  }
  return refused;
}

} // namespace vym::web
