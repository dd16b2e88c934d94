#include "vevevadezi/vym/core/text/translation_cache.h"

#include <new>
#include <string.h>

namespace vym::text {

// An entry never changes after it was published.
struct TranslationCache::Entry {
  uint64_t hash;
  const char *translation; // null: the catalogue has none
  char *locale;            // locale, NUL, msgid, NUL in one block
  const char *msgid;
};

struct TranslationCache::Table {
  size_t mask;
  std::atomic<const Entry *> *slots;
};

namespace {

constexpr size_t kInitialSlots = 256;

// FNV-1a over the locale, a NUL and the text; the lengths come along.
uint64_t keyHash(const char *locale, const char *msgid, size_t *localeLength, size_t *msgidLength) {
  uint64_t h = 0xcbf29ce484222325ull;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(locale);
  for (; *p != '\0'; ++p) {
    h = (h ^ *p) * 0x100000001b3ull;
  }
  *localeLength = static_cast<size_t>(reinterpret_cast<const char *>(p) - locale);
  h *= 0x100000001b3ull;
  p = reinterpret_cast<const unsigned char *>(msgid);
  for (; *p != '\0'; ++p) {
    h = (h ^ *p) * 0x100000001b3ull;
  }
  *msgidLength = static_cast<size_t>(reinterpret_cast<const char *>(p) - msgid);
  return h ^ (h >> 29);
}

} // namespace

TranslationCache::TranslationCache() : table_(nullptr) {
  table_.store(newTable(kInitialSlots), std::memory_order_release);
}

TranslationCache::~TranslationCache() {
  for (Table *table : tables_) {
    delete[] table->slots;
    delete table;
  }
  for (Entry *entry : entries_) {
    delete[] entry->locale;
    delete entry;
  }
}

TranslationCache::Table *TranslationCache::newTable(size_t slots) {
  Table *table = new (std::nothrow) Table{slots - 1, nullptr};
  if (table == nullptr) {
    return nullptr;
  }
  table->slots = new (std::nothrow) std::atomic<const Entry *>[slots];
  if (table->slots == nullptr) {
    delete table;
    return nullptr;
  }
  for (size_t i = 0; i < slots; ++i) {
    table->slots[i].store(nullptr, std::memory_order_relaxed);
  }
  tables_.push_back(table);
  return table;
}

bool TranslationCache::find(const char *locale, const char *msgid, const char **translation) const {
  const Table *table = table_.load(std::memory_order_acquire);
  if (table == nullptr || locale == nullptr || msgid == nullptr) {
    return false;
  }
  size_t localeLength = 0;
  size_t msgidLength = 0;
  uint64_t hash = keyHash(locale, msgid, &localeLength, &msgidLength);
  for (size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
    const Entry *entry = table->slots[i].load(std::memory_order_acquire);
    if (entry == nullptr) {
      return false;
    }
    if (entry->hash == hash && memcmp(entry->locale, locale, localeLength + 1) == 0 &&
        memcmp(entry->msgid, msgid, msgidLength + 1) == 0) {
      *translation = entry->translation;
      return true;
    }
  }
}

void TranslationCache::place(Table *table, const Entry *entry) {
  size_t i = entry->hash & table->mask;
  while (table->slots[i].load(std::memory_order_relaxed) != nullptr) {
    i = (i + 1) & table->mask;
  }
  table->slots[i].store(entry, std::memory_order_release);
}

// A table twice the size with every entry, published once complete.
bool TranslationCache::grow() {
  Table *old = table_.load(std::memory_order_relaxed);
  Table *bigger = newTable((old->mask + 1) * 2);
  if (bigger == nullptr) {
    return false;
  }
  for (size_t i = 0; i <= old->mask; ++i) {
    if (const Entry *entry = old->slots[i].load(std::memory_order_relaxed)) {
      place(bigger, entry);
    }
  }
  table_.store(bigger, std::memory_order_release);
  return true;
}

bool TranslationCache::add(const char *locale, const char *msgid, const char *translation) {
  Table *table = table_.load(std::memory_order_relaxed);
  if (table == nullptr || locale == nullptr || msgid == nullptr || count_ >= kMaxEntries) {
    return false;
  }
  const char *known = nullptr;
  if (find(locale, msgid, &known)) {
    return false;
  }
  size_t localeLength = 0;
  size_t msgidLength = 0;
  uint64_t hash = keyHash(locale, msgid, &localeLength, &msgidLength);
  if (localeLength > kMaxLocale || msgidLength > kMaxText) {
    return false;
  }
  if ((count_ + 1) * 2 > table->mask + 1 && !grow()) {
    return false;
  }
  char *text = new (std::nothrow) char[localeLength + msgidLength + 2];
  Entry *entry =
      text != nullptr ? new (std::nothrow) Entry{hash, translation, text, text + localeLength + 1} : nullptr;
  if (entry == nullptr) {
    delete[] text;
    return false;
  }
  memcpy(text, locale, localeLength + 1);
  memcpy(text + localeLength + 1, msgid, msgidLength + 1);
  entries_.push_back(entry);
  place(table_.load(std::memory_order_relaxed), entry);
  ++count_;
  return true;
}

void TranslationCache::clear() {
  Table *empty = newTable(kInitialSlots);
  if (empty == nullptr) {
    // Without a new table no old entry may stay found.
    table_.store(nullptr, std::memory_order_release);
  } else {
    table_.store(empty, std::memory_order_release);
  }
  count_ = 0;
}

} // namespace vym::text
