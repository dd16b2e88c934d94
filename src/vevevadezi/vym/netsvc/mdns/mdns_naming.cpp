#include "vevevadezi/vym/netsvc/mdns/mdns_naming.h"

#include <stdio.h>

#include "vevevadezi/vym/core/text/utf8.h"

namespace vym::netsvc {

using text::cutUtf8;

namespace {
constexpr int kFirstSuffix = 2;
constexpr int kLastSuffix = 99;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
} // namespace

int suffixNumber(std::string *text, bool cut) {
  const std::string &t = *text;
  size_t n = t.size();
  if (n < 5 || t[n - 1] != ')' || !isDigit(t[n - 2]))
    return -1;
  size_t digits = isDigit(t[n - 3]) ? 2 : 1;
  size_t open = n - 2 - digits;
  if (t[open] != '(' || open < 1 || t[open - 1] != ' ')
    return -1;
  int number = std::stoi(t.substr(open + 1, digits));
  if (cut)
    text->resize(open - 1);
  return number;
}

void MdnsNaming::build() {
  if (bonjourName.empty()) {
    current = cutUtf8(productName + "@" + defaultName, kMdnsMaxLabel);
    return;
  }
  if (!defaultName.empty() && bonjourName.find(defaultName) != std::string::npos) {
    current = cutUtf8(bonjourName, kMdnsMaxLabel);
    return;
  }
  std::string base = bonjourName;
  suffixNumber(&base, true);
  if (conflictCount < kFirstSuffix || conflictCount > kLastSuffix)
    conflictCount = kFirstSuffix;
  char suffix[16];
  snprintf(suffix, sizeof(suffix), " (%d)", conflictCount);
  current = cutUtf8(base, kMdnsMaxLabel - std::string(suffix).size()) + suffix;
}

bool MdnsNaming::rename() {
  if (bonjourName.empty() || (!defaultName.empty() && bonjourName.find(defaultName) != std::string::npos))
    return false;
  conflictCount++;
  build();
  return true;
}

std::string MdnsNaming::hostLabel() const {
  return cutUtf8(defaultName, kMdnsMaxLabel);
}

} // namespace vym::netsvc
