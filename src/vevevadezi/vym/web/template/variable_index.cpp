#include "vevevadezi/vym/web/template/variable_index.h"

#include <new>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::web {

namespace {

constexpr size_t kInitialEntries = 64;
constexpr size_t kInitialKeys = 256;
// The number of the key of an exact name; a split's number is never negative.
constexpr int32_t kExact = -0x7fffffff - 1;

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t fnvStep(uint32_t h, unsigned char c) {
  return (h ^ c) * kFnvPrime;
}

uint32_t fnv(const char *text, size_t length) {
  uint32_t h = kFnvBasis;
  for (size_t i = 0; i < length; ++i) {
    h = fnvStep(h, static_cast<unsigned char>(text[i]));
  }
  return h;
}

// The key's hash from the prefix's hash and the number.
uint32_t keyHash(uint32_t prefixHash, int32_t number) {
  uint32_t h = prefixHash ^ (static_cast<uint32_t>(number) * 0x9e3779b1u);
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  return h ^ (h >> 13);
}

// As isdigit, which takes only these in every locale, without its table.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

size_t digitCount(const char *text, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    n += isDigit(text[i]) ? 1 : 0;
  }
  return n;
}

// Grows an array to at least want elements, keeping the first used ones.
template <class T>
bool growArray(std::unique_ptr<T[]> &array, size_t &capacity, size_t used, size_t want) {
  if (want <= capacity) {
    return true;
  }
  size_t size = capacity > 0 ? capacity : 1;
  while (size < want) {
    size *= 2;
  }
  std::unique_ptr<T[]> grown(new (std::nothrow) T[size]);
  if (!grown) {
    return false;
  }
  if (used > 0) {
    memcpy(grown.get(), array.get(), used * sizeof(T));
  }
  array = std::move(grown);
  capacity = size;
  return true;
}

} // namespace

VariableIndex::VariableIndex() {
  growArray(entries_, entryCapacity_, 0, kInitialEntries);
  reserveKeys(kInitialKeys);
}

bool VariableIndex::reserveKeys(size_t keys) {
  if (!growArray(keys_, keyCapacity_, keyCount_, keys)) {
    return false;
  }
  if (keys * 2 <= slotCount_) {
    return true;
  }
  size_t size = slotCount_ > 0 ? slotCount_ : 1;
  while (size < keys * 2) {
    size *= 2;
  }
  std::unique_ptr<uint32_t[]> slots(new (std::nothrow) uint32_t[size]);
  if (!slots) {
    return false;
  }
  memset(slots.get(), 0, size * sizeof(uint32_t));
  for (size_t k = 0; k < keyCount_; ++k) {
    size_t i = keys_[k].hash & (size - 1);
    while (slots[i] != 0) {
      i = (i + 1) & (size - 1);
    }
    slots[i] = static_cast<uint32_t>(k + 1);
  }
  slots_ = std::move(slots);
  slotCount_ = size;
  return true;
}

bool VariableIndex::reserve(const char *name, size_t nameLength) {
  return growArray(entries_, entryCapacity_, entryCount_, entryCount_ + 1) &&
         reserveKeys(keyCount_ + 1 + digitCount(name, nameLength));
}

const VariableIndex::Entry *VariableIndex::lookup(const char *block, const char *prefix, size_t prefixLength,
                                                  int32_t number, uint32_t hash) const {
  if (slotCount_ == 0) {
    return nullptr;
  }
  for (size_t i = hash & (slotCount_ - 1); slots_[i] != 0; i = (i + 1) & (slotCount_ - 1)) {
    const Key &key = keys_[slots_[i] - 1];
    if (key.hash != hash || key.number != number || key.prefixLength != prefixLength) {
      continue;
    }
    const Entry &entry = entries_[key.entry];
    if (memcmp(block + entry.nameOffset, prefix, prefixLength) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

void VariableIndex::insert(const char *block, uint32_t entry, uint32_t prefixLength, int32_t number,
                           uint32_t hash) {
  const char *name = block + entries_[entry].nameOffset;
  if (lookup(block, name, prefixLength, number, hash) != nullptr) {
    return; // the entry set first stays the one found
  }
  size_t i = hash & (slotCount_ - 1);
  while (slots_[i] != 0) {
    i = (i + 1) & (slotCount_ - 1);
  }
  keys_[keyCount_] = Key{hash, entry, prefixLength, number};
  slots_[i] = static_cast<uint32_t>(++keyCount_);
}

void VariableIndex::add(const char *block, const Entry &entry) {
  uint32_t id = static_cast<uint32_t>(entryCount_);
  entries_[entryCount_++] = entry;
  const char *name = block + entry.nameOffset;
  uint32_t h = kFnvBasis;
  for (uint32_t k = 0; k < entry.nameLength; ++k) {
    if (isDigit(name[k])) {
      int32_t number = text::leadingInt(name + k);
      insert(block, id, k, number, keyHash(h, number));
    }
    h = fnvStep(h, static_cast<unsigned char>(name[k]));
  }
  insert(block, id, entry.nameLength, kExact, keyHash(h, kExact));
}

const VariableIndex::Entry *VariableIndex::findExact(const char *block, const char *name,
                                                     size_t nameLength) const {
  return lookup(block, name, nameLength, kExact, keyHash(fnv(name, nameLength), kExact));
}

const VariableIndex::Entry *VariableIndex::findNumbered(const char *block, const char *name,
                                                        size_t nameLength, int number) const {
  if (number < 0) {
    return nullptr;
  }
  return lookup(block, name, nameLength, number, keyHash(fnv(name, nameLength), number));
}

void VariableIndex::clear() {
  entryCount_ = 0;
  keyCount_ = 0;
  if (slotCount_ > 0) {
    memset(slots_.get(), 0, slotCount_ * sizeof(uint32_t));
  }
}

} // namespace vym::web
