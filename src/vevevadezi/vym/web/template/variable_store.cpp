#include "vevevadezi/vym/web/template/variable_store.h"

#include <atomic>
#include <ctype.h>
#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

std::mutex statisticsMutex;
VariableStore::Statistics statisticsValue{VariableStore::kInitialSize, 0, -1};
// Copies of the two largest values, read without the lock: a store below both
// has nothing to record, so the connection threads do not meet at the lock
// for every variable they set.
std::atomic<size_t> largestCapacity{VariableStore::kInitialSize};
std::atomic<size_t> largestUsed{0};

// Bytes of text once every newline became "<br>\n".
size_t storedLength(const char *text, size_t length) {
  size_t n = length;
  const char *end = text + length;
  for (const void *nl; (nl = memchr(text, '\n', static_cast<size_t>(end - text))) != nullptr;) {
    n += 4;
    text = static_cast<const char *>(nl) + 1;
  }
  return n;
}

// Copies text, "<br>" before each newline, and a NUL; returns the end.
char *appendStored(char *to, const char *text, size_t length) {
  const char *end = text + length;
  for (const void *nl; (nl = memchr(text, '\n', static_cast<size_t>(end - text))) != nullptr;) {
    size_t line = static_cast<size_t>(static_cast<const char *>(nl) - text);
    memcpy(to, text, line);
    memcpy(to + line, "<br>\n", 5);
    to += line + 5;
    text += line + 1;
  }
  memcpy(to, text, static_cast<size_t>(end - text));
  to += end - text;
  *to++ = '\0';
  return to;
}

} // namespace

VariableStore::VariableStore() {
  clear();
}

VariableStore::~VariableStore() {
  delete[] block_;
}

void VariableStore::clear() {
  // Values are only ever appended below used_, so a block of the first size
  // is all zero again once that part is.
  size_t dirty = used_;
  if (capacity_ != kInitialSize || block_ == nullptr) {
    delete[] block_;
    block_ = new (std::nothrow) char[kInitialSize];
    capacity_ = block_ != nullptr ? kInitialSize : 0;
    dirty = capacity_;
  }
  if (block_ != nullptr) {
    memset(block_, 0, dirty < capacity_ ? dirty : capacity_);
  }
  used_ = 0;
  index_.clear();
}

bool VariableStore::reserve(size_t needed) {
  if (capacity_ - used_ >= needed) {
    return true;
  }
  size_t size = (used_ + needed + kGrowStep) / kGrowStep * kGrowStep;
  char *grown = new (std::nothrow) char[size];
  if (grown == nullptr) {
    return false;
  }
  if (used_ > 0) {
    memcpy(grown, block_, used_);
  }
  memset(grown + used_, 0, size - used_);
  delete[] block_;
  block_ = grown;
  capacity_ = size;
  return true;
}

void VariableStore::noteUsage() const {
  if (capacity_ <= largestCapacity.load(std::memory_order_relaxed) &&
      used_ <= largestUsed.load(std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard<std::mutex> lock(statisticsMutex);
  if (capacity_ > statisticsValue.maxCapacity) {
    statisticsValue.maxCapacity = capacity_;
    largestCapacity.store(capacity_, std::memory_order_relaxed);
  }
  if (used_ > statisticsValue.maxUsed) {
    statisticsValue.maxUsed = used_;
    statisticsValue.maxUsedPage = pageIndex_;
    largestUsed.store(used_, std::memory_order_relaxed);
  }
}

int VariableStore::setVar(const char *name, const char *value, int length) {
  if (name == nullptr || value == nullptr || length < 0) {
    return 0;
  }
  // A NUL inside the given length ends the value: the entries are NUL-separated.
  size_t valueLength = length == 0 ? strlen(value) : strnlen(value, static_cast<size_t>(length));
  size_t nameLength = strlen(name);
  size_t needed = storedLength(name, nameLength) + storedLength(value, valueLength) + 2;
  // The stored name differs from name only by the "<br>" before newlines,
  // which holds no digit: the index needs as many keys for either.
  if (!reserve(needed) || !index_.reserve(name, nameLength)) {
    return 0;
  }
  char *start = block_ + used_;
  char *to = appendStored(start, name, nameLength);
  VariableIndex::Entry entry{static_cast<uint32_t>(used_), static_cast<uint32_t>(to - start - 1),
                             static_cast<uint32_t>(to - block_)};
  to = appendStored(to, value, valueLength);
  used_ = static_cast<size_t>(to - block_);
  index_.add(block_, entry);
  noteUsage();
  return 0;
}

int VariableStore::setVarf(const char *name, const char *fmt, ...) {
  if (name == nullptr || fmt == nullptr) {
    return 0;
  }
  char value[kMaxFormatted + 1];
  va_list args;
  va_start(args, fmt);
  vsnprintf(value, sizeof value, fmt, args);
  va_end(args);
  return setVar(name, value);
}

int VariableStore::setIndexedVar(const char *name, int index, const char *value) {
  if (name == nullptr) {
    return 0;
  }
  // name and the decimal index, cut to kMaxIndexedName characters as
  // snprintf cuts them (every row of a table sets several of these).
  char digits[12];
  size_t count = 0;
  unsigned magnitude = index < 0 ? 0u - static_cast<unsigned>(index) : static_cast<unsigned>(index);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (index < 0) {
    digits[count++] = '-';
  }
  char full[kMaxIndexedName + 1];
  size_t n = strnlen(name, kMaxIndexedName);
  memcpy(full, name, n);
  while (count > 0 && n < kMaxIndexedName) {
    full[n++] = digits[--count];
  }
  full[n] = '\0';
  return setVar(full, value);
}

int VariableStore::setIndexedVarf(const char *name, int index, const char *fmt, ...) {
  if (name == nullptr || fmt == nullptr) {
    return 0;
  }
  char value[kMaxFormatted + 1];
  va_list args;
  va_start(args, fmt);
  vsnprintf(value, sizeof value, fmt, args);
  va_end(args);
  return setIndexedVar(name, index, value);
}

int VariableStore::setTextVar(const char *name, const char *text) {
  if (text == nullptr) {
    return 0;
  }
  std::string escaped = htmlEscaped(text);
  return setVar(name, escaped.c_str(), static_cast<int>(escaped.size()));
}

const char *VariableStore::find(const char *name, int index) const {
  if (name == nullptr || block_ == nullptr) {
    return nullptr;
  }
  size_t nameLength = strlen(name);
  const VariableIndex::Entry *entry = index == kNoIndex
                                          ? index_.findExact(block_, name, nameLength)
                                          : index_.findNumbered(block_, name, nameLength, index);
  if (index == 0) {
    if (const char *value = findLettered(name, nameLength, entry)) {
      return value;
    }
  }
  return entry != nullptr ? block_ + entry->valueOffset : nullptr;
}

// A name that goes on with a letter reads as number 0 (as atoi reads it), so
// row 0 also finds such an entry when it was set before the one the index
// found (or when the index found none).
const char *VariableStore::findLettered(const char *name, size_t nameLength,
                                        const VariableIndex::Entry *before) const {
  const VariableIndex::Entry *p = index_.entries();
  const VariableIndex::Entry *end = before != nullptr ? before : p + index_.entryCount();
  for (; p < end; ++p) {
    const char *entryName = block_ + p->nameOffset;
    if (p->nameLength > nameLength && isalpha(static_cast<unsigned char>(entryName[nameLength])) &&
        memcmp(entryName, name, nameLength) == 0) {
      return block_ + p->valueOffset;
    }
  }
  return nullptr;
}

int VariableStore::getCounter(const char *name) const {
  if (name == nullptr) {
    return -1;
  }
  std::string counter = std::string(name) + "#";
  const char *value = find(counter.c_str());
  return value != nullptr ? text::leadingInt(value) : -1;
}

VariableStore::Statistics VariableStore::statistics() {
  std::lock_guard<std::mutex> lock(statisticsMutex);
  return statisticsValue;
}

void VariableStore::resetStatistics() {
  std::lock_guard<std::mutex> lock(statisticsMutex);
  statisticsValue = Statistics{kInitialSize, 0, -1};
  largestCapacity.store(kInitialSize, std::memory_order_relaxed);
  largestUsed.store(0, std::memory_order_relaxed);
}

} // namespace vym::web
