// VariableStore: the texts a page handler leaves for its template.
//
// One heap block per request holding entries "name\0value\0" in the order they
// were set. A name set twice keeps both entries and lookups find the first, so
// the first value set is the one shown. Every newline of a name or value is
// stored as "<br>" followed by the newline. The block starts at kInitialSize
// bytes and grows in steps of kGrowStep; when a larger block (or room in the
// index) cannot be had the old one stays and the variable is not stored.
// Lookups go through an index of the names (VariableIndex), not through the
// block.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/web/template/variable_index.h"

namespace vym::web {

class VariableStore {
public:
  static constexpr size_t kInitialSize = 4080;
  static constexpr size_t kGrowStep = 1024;
  // Longest value setVarf formats; longest name of an indexed variable.
  static constexpr size_t kMaxFormatted = 255;
  static constexpr size_t kMaxIndexedName = 63;
  // The index of a lookup outside a repeat: the name is taken exactly.
  static constexpr int kNoIndex = -0x7fffffff - 1; // 0x80000000

  VariableStore();
  ~VariableStore();
  VariableStore(const VariableStore &) = delete;
  VariableStore &operator=(const VariableStore &) = delete;

  // Appends name = value. length 0 means strlen(value); a negative length, a
  // null name or a null value store nothing. Always 0.
  int setVar(const char *name, const char *value, int length = 0);
  // The value formatted (at most kMaxFormatted characters); null name or format:
  // nothing.
  int setVarf(const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  // name followed by the decimal index (at most kMaxIndexedName characters).
  int setIndexedVar(const char *name, int index, const char *value);
  int setIndexedVarf(const char *name, int index, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
  // Stores text from outside the device (USB strings, client names, ...) so that
  // a page shows it as text: HTML special characters become entities.
  int setTextVar(const char *name, const char *text);

  // The value of the first entry named name followed by "#", -1 when none.
  int getCounter(const char *name) const;
  // kNoIndex: the first entry named exactly name. Otherwise the first entry
  // whose name is name followed by an alphanumeric character and whose number
  // (atoi of the rest) equals index. Null when none.
  const char *find(const char *name, int index = kNoIndex) const;

  // Empties the store and returns to the initial block (a new request).
  void clear();

  size_t capacity() const { return capacity_; }
  size_t used() const { return used_; }

  // The page the request serves; the usage statistics name it.
  void setPageIndex(int index) { pageIndex_ = index; }

  // Process-wide statistics: the largest capacity any store reached, and the
  // largest amount used with the page index of that request.
  struct Statistics {
    size_t maxCapacity;
    size_t maxUsed;
    int maxUsedPage;
  };
  static Statistics statistics();
  static void resetStatistics();

private:
  bool reserve(size_t needed);
  void noteUsage() const;

  const char *findLettered(const char *name, size_t nameLength, const VariableIndex::Entry *before) const;

  char *block_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  int pageIndex_ = -1;
  VariableIndex index_;
};

} // namespace vym::web
