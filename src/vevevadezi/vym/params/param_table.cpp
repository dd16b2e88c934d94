/*
 * Holds the process-wide table pointer and the lookups over items_, which the table owns and
 * deleteAll frees. find builds a name-plus-index key, binary-searches it through
 * findIncludingHidden, then drops Hidden hits. The count, nth and maxIndex helpers scan the whole
 * vector in table order.
 */
#include "vevevadezi/vym/params/param_table.h"

#include <algorithm>
#include <atomic>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace vym::params {

namespace {
std::atomic<ParamTable *> theTable{nullptr};
}

ParamTable *paramTable() {
  return theTable.load();
}
void setParamTable(ParamTable *table) {
  theTable.store(table);
}

ParamTable::~ParamTable() {
  deleteAll();
}

void ParamTable::deleteAll() {
  for (Param *&p : items_) {
    delete p;
    p = nullptr;
  }
  items_.clear();
}

Param *ParamTable::at(int position) const {
  if (position < 0 || position >= count())
    return nullptr;
  return items_[static_cast<size_t>(position)];
}

Param *const *ParamTable::getItems(int *count) const {
  if (count != nullptr)
    *count = this->count();
  return items_.data();
}

namespace {
// The decimal digits of index after the n characters of key, cut to the
// key's size as snprintf would (a lookup of every page variable formats one).
void appendIndex(char *key, size_t n, size_t size, uint16_t index) {
  // Five digits hold any uint16_t. They come out lowest first and are copied back reversed: index
  // 12 after "kiv_sec_" gives "kiv_sec_12". The n + 1 < size test keeps room for the NUL and drops
  // trailing digits.
  char digits[5];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + index % 10);
    index = static_cast<uint16_t>(index / 10);
  } while (index != 0);
  while (count > 0 && n + 1 < size)
    key[n++] = digits[--count];
  key[n] = '\0';
}
} // namespace

Param *ParamTable::find(const char *name, int len, int index) const {
  // kExactName is the only value that adds no digits; any other negative index becomes its low 16
  // bits, so -1 gives 65535.
  if (name == nullptr || len < 0 || len > kMaxNameLength || index == 0)
    return nullptr;
  // The key has at most 62 characters: the name part and the index digits.
  char key[63];
  size_t n = strnlen(name, static_cast<size_t>(len));
  memcpy(key, name, n);
  key[n] = '\0';
  if (index != kExactName)
    appendIndex(key, n, sizeof key, static_cast<uint16_t>(index));
  Param *found = findIncludingHidden(key);
  return found != nullptr && !found->isHidden() ? found : nullptr;
}

Param *ParamTable::findIncludingHidden(const char *name) const {
  if (name == nullptr)
    return nullptr;
  // lower_bound relies on items_ being sorted by strcmp; the following strcmp rejects a name that
  // is merely the next one up.
  auto it = std::lower_bound(items_.begin(), items_.end(), name,
                             [](const Param *p, const char *k) { return strcmp(p->name(), k) < 0; });
  return it != items_.end() && strcmp((*it)->name(), name) == 0 ? *it : nullptr;
}

Param *ParamTable::find(const char *name) const {
  if (name == nullptr)
    return nullptr;
  // A name longer than kMaxNameLength gives n = 61, which the checked find refuses.
  size_t n = strnlen(name, kMaxNameLength + 1);
  return find(name, static_cast<int>(n), kExactName);
}

int ParamTable::countVisible(uint32_t mask) const {
  uint32_t excluded = mask | ParamFlags::Hidden;
  int n = 0;
  for (const Param *p : items_)
    if ((p->flags() & excluded) == 0)
      ++n;
  return n;
}

Param *ParamTable::nthVisible(int n, uint32_t mask) const {
  if (n < 0)
    return nullptr;
  uint32_t excluded = mask | ParamFlags::Hidden;
  for (Param *p : items_)
    if ((p->flags() & excluded) == 0 && n-- == 0)
      return p;
  return nullptr;
}

int ParamTable::maxIndex(const char *prefix, int len) const {
  if (prefix == nullptr || len < 0)
    return 0;
  size_t n = strnlen(prefix, static_cast<size_t>(len));
  int best = 0;
  for (const Param *p : items_) {
    // Only the prefix's n characters are compared. With "kiv_sec_", both kiv_sec_3 and kiv_sec_12
    // match, and best ends at 12.
    if (p->hasAnyFlag(ParamFlags::Hidden | ParamFlags::NoSnmp) || strncasecmp(p->name(), prefix, n) != 0)
      continue;
    // Names are our own and short: the digits never overflow.
    int index = 0;
    for (const char *d = p->name() + n; *d >= '0' && *d <= '9'; ++d)
      index = index * 10 + (*d - '0');
    best = std::max(best, index);
  }
  return best;
}

int ParamTable::commit() {
  return commitHandler_ != nullptr ? commitHandler_(*this) : 0;
}

} // namespace vym::params
