#include "vevevadezi/vym/netsvc/mdns/mdns_naming.h"

#include <stdio.h>
#include <string.h>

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

namespace {
// The next suffix number after count: 2 first, wrapping past 99.
int nextSuffix(int count) {
  return count < kFirstSuffix || count >= kLastSuffix ? kFirstSuffix : count + 1;
}
} // namespace

void MdnsNaming::build() {
  bool containsDefault = !defaultName.empty() && bonjourName.find(defaultName) != std::string::npos;
  std::string base = bonjourName.empty() ? productName + "@" + defaultName : bonjourName;
  // A name made from the default name is unique as it stands until a
  // conflict says otherwise.
  if ((bonjourName.empty() || containsDefault) && conflictCount == 0) {
    current = cutUtf8(base, kMdnsMaxLabel);
    return;
  }
  suffixNumber(&base, true);
  if (conflictCount < kFirstSuffix || conflictCount > kLastSuffix)
    conflictCount = kFirstSuffix;
  char suffix[16];
  snprintf(suffix, sizeof(suffix), " (%d)", conflictCount);
  current = cutUtf8(base, kMdnsMaxLabel - strlen(suffix)) + suffix;
}

void MdnsNaming::renameInstance() {
  conflictCount = nextSuffix(conflictCount);
  build();
}

void MdnsNaming::renameHost() {
  hostConflictCount = nextSuffix(hostConflictCount);
}

std::string MdnsNaming::hostLabel() const {
  if (hostConflictCount == 0)
    return cutUtf8(defaultName, kMdnsMaxLabel);
  char suffix[8];
  snprintf(suffix, sizeof(suffix), "-%d", hostConflictCount);
  return cutUtf8(defaultName, kMdnsMaxLabel - strlen(suffix)) + suffix;
}

} // namespace vym::netsvc
