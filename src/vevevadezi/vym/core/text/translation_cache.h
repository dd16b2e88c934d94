// TranslationCache: the translations already looked up, by language and text,
// read by any number of threads without a lock.
//
// The table is insert-only. One writer at a time (the caller holds the
// translation lock) adds an entry and then publishes it with a release store,
// so a reader that finds an entry sees it complete. A table that fills to half
// is copied into one twice its size, which is then published; readers still
// in the old table find what it held, and a miss only sends them to the slow
// path. Tables and entries are never freed while the cache lives, because a
// reader may still be inside one; clear() starts an empty table and keeps the
// old ones aside. The number of entries and the length of a cached text are
// bounded, so texts from outside cannot make it grow without end.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace vym::text {

class TranslationCache {
public:
  static constexpr size_t kMaxEntries = 2048;
  // Longest locale name and text the cache keeps; longer ones are not cached.
  static constexpr size_t kMaxLocale = 63;
  static constexpr size_t kMaxText = 511;

  TranslationCache();
  ~TranslationCache();
  TranslationCache(const TranslationCache &) = delete;
  TranslationCache &operator=(const TranslationCache &) = delete;

  // True when msgid in locale is cached: translation is then the catalogue's
  // text, or null when the catalogue has none. Lock-free; any thread.
  bool find(const char *locale, const char *msgid, const char **translation) const;

  // Caches the result of a lookup (translation null: the catalogue has none).
  // False when it was not kept (full, too long, no memory, or already there).
  // One writer at a time.
  bool add(const char *locale, const char *msgid, const char *translation);

  // Forgets every entry (the catalogues were bound anew). One writer at a
  // time; readers meanwhile see the old entries or none.
  void clear();

  size_t size() const { return count_; }

private:
  struct Entry;
  struct Table;

  Table *newTable(size_t slots);
  bool grow();
  static void place(Table *table, const Entry *entry);

  std::atomic<Table *> table_;
  size_t count_ = 0;
  // Everything ever made, freed with the cache.
  std::vector<Table *> tables_;
  std::vector<Entry *> entries_;
};

} // namespace vym::text
