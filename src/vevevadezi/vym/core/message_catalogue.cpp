/*
 * Turns the bytes of a compiled GNU message catalogue into a hash index from msgid to translation.
 * load checks the header, walks the originals and translations tables in step through Reader,
 * which bounds-checks every word and text against the data, and publishes the index only once
 * every entry has passed. The index holds string_views and pointers into the catalogue's own
 * bytes, so lookup returns text with no copying. loadMessageCatalogueFile reads a whole regular
 * file and hands it to load.
 */
#include "vevevadezi/vym/core/message_catalogue.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
// Five 32-bit words: magic at 0, revision at 4, string count at 8, offset of the originals table
// at 12, offset of the translations table at 16.
constexpr size_t kHeaderSize = 20; // magic, revision, count, two table offsets

// Reverses the byte order, for a file written with the other endianness: 0x950412de becomes
// 0xde120495.
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

class Reader {
public:
  Reader(const std::string &data, bool swapped) : data(data), swapped(swapped) {}

  // Checking offset > size first keeps size - offset from wrapping; offset size-3 with 4 bytes
  // wanted fails.
  bool word(size_t offset, uint32_t *value) const {
    if (offset > data.size() || data.size() - offset < 4)
      return false;
    uint32_t v;
    memcpy(&v, data.data() + offset, 4);
    *value = swapped ? swap32(v) : v;
    return true;
  }

  // The text of table entry i: a length and an offset; the byte after the text
  // must be its NUL, as in every catalogue msgfmt writes.
  bool text(size_t table, uint32_t i, std::string_view *out) const {
    uint32_t length, offset;
    size_t entry = table + static_cast<size_t>(i) * 8;
    if (!word(entry, &length) || !word(entry + 4, &offset))
      return false;
    // Needs offset + length < size so the NUL fits: with size 100 and offset 90, length 9 passes
    // only if byte 99 is NUL, and length 10 fails.
    if (offset >= data.size() || data.size() - offset <= length || data[offset + length] != '\0')
      return false;
    *out = std::string_view(data.data() + offset, length);
    return true;
  }

private:
  const std::string &data;
  bool swapped;
};
} // namespace

bool MessageCatalogue::load(std::string data) {
  // The index is emptied first and replaced only at the end, so every failing return leaves no
  // lookups.
  texts.clear();
  bytes = std::move(data);
  uint32_t magic = 0;
  // The size check also guarantees that the four header reads below succeed.
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxFileSize)
    return false;
  memcpy(&magic, bytes.data(), 4);
  if (magic != kMagic && magic != kMagicSwapped)
    return false;
  Reader reader(bytes, magic == kMagicSwapped);
  uint32_t revision, count, originals, translations;
  reader.word(4, &revision);
  reader.word(8, &count);
  reader.word(12, &originals);
  reader.word(16, &translations);
  // Major revisions 0 and 1 share the tables used here.
  if ((revision >> 16) > 1 || count > bytes.size() / 8)
    return false;

  std::unordered_map<std::string_view, const char *> loaded;
  loaded.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!reader.text(originals, i, &original) || !reader.text(translations, i, &translation))
      return false;
    // A plural entry holds "singular\0plural": it is found by its singular.
    std::string_view key = original.substr(0, strnlen(original.data(), original.size()));
    // An empty translation (or empty first plural form) counts as none.
    if (key.empty() || translation.empty() || translation[0] == '\0')
      continue;
    // emplace keeps the first entry of a duplicated msgid.
    loaded.emplace(key, translation.data());
  }
  texts = std::move(loaded);
  return true;
}

const char *MessageCatalogue::lookup(const char *msgid) const {
  if (msgid == nullptr)
    return nullptr;
  auto found = texts.find(std::string_view(msgid));
  return found == texts.end() ? nullptr : found->second;
}

// On an open or read failure load is never called, so the catalogue keeps its earlier contents.
bool loadMessageCatalogueFile(const std::string &path, MessageCatalogue *catalogue) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  std::string data;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= MessageCatalogue::kMaxFileSize;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t got = read(fd, &data[done], data.size() - done);
      if (got < 0 && errno == EINTR)
        continue;
      // A read of 0 means the file ended before its stat size: the data is incomplete.
      if (got <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(got);
    }
  }
  close(fd);
  return ok && catalogue->load(std::move(data));
}
