// VariableIndex: where a VariableStore's lookups find their entry without
// walking the store.
//
// Each entry gets a key for its exact name and one for every split of its
// name into a prefix and the number the digits at the split begin (clamped as
// text::leadingInt reads it): "UTAB_slot_12" answers ("UTAB_slot_12", exact),
// ("UTAB_slot_", 12) and ("UTAB_slot_1", 2). A key already present keeps the
// entry set first. The entries are also kept in order for the one lookup keys
// cannot answer: a row 0 whose name goes on with a letter.
//
// The arrays start small and grow by doubling; clear() keeps their size for
// the next request of the same connection. When one cannot grow the entry is
// refused, and the store then does not keep it either.
#pragma once

#include <memory>
#include <stddef.h>
#include <stdint.h>

namespace vym::web {

class VariableIndex {
public:
  // Where an entry lies in its store's block.
  struct Entry {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t valueOffset;
  };

  VariableIndex();

  // Room for the keys of one more entry whose stored name is name; false when
  // it cannot be had.
  bool reserve(const char *name, size_t nameLength);
  // Indexes the entry; block is the store's block, whose name at
  // entry.nameOffset is NUL-terminated. Call reserve first.
  void add(const char *block, const Entry &entry);

  // The first entry whose name is name followed by nothing (exact) or by a
  // run of digits that reads as number; null when none.
  const Entry *findExact(const char *block, const char *name, size_t nameLength) const;
  const Entry *findNumbered(const char *block, const char *name, size_t nameLength, int number) const;

  // The entries in the order they were set.
  const Entry *entries() const { return entries_.get(); }
  size_t entryCount() const { return entryCount_; }

  void clear();

private:
  struct Key {
    uint32_t hash;
    uint32_t entry;
    uint32_t prefixLength;
    int32_t number;
  };

  bool reserveKeys(size_t keys);
  const Entry *lookup(const char *block, const char *prefix, size_t prefixLength, int32_t number,
                      uint32_t hash) const;
  void insert(const char *block, uint32_t entry, uint32_t prefixLength, int32_t number, uint32_t hash);

  std::unique_ptr<Entry[]> entries_;
  size_t entryCount_ = 0;
  size_t entryCapacity_ = 0;
  std::unique_ptr<Key[]> keys_;
  size_t keyCount_ = 0;
  size_t keyCapacity_ = 0;
  // Open addressing: key number + 1, 0 for a free slot; never more than half
  // full.
  std::unique_ptr<uint32_t[]> slots_;
  size_t slotCount_ = 0;
};

} // namespace vym::web
