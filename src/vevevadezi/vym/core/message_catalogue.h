// One compiled message catalogue (the GNU ".mo" format that msgfmt writes),
// held in memory and looked up by exact msgid.
//
// The catalogue owns its bytes; the texts that lookup returns point into them
// and stay valid as long as the catalogue lives. A catalogue is not changed
// after load, so lookups from several threads need no lock.
#pragma once

#include <stddef.h>
#include <string>
#include <string_view>
#include <unordered_map>

class MessageCatalogue {
public:
  // Files larger than this are refused (the image's catalogues are far smaller).
  static constexpr size_t kMaxFileSize = 16u << 20;

  MessageCatalogue() = default;
  // The index points into the bytes: a catalogue stays where it was loaded.
  MessageCatalogue(const MessageCatalogue &) = delete;
  MessageCatalogue &operator=(const MessageCatalogue &) = delete;

  // Takes the file's bytes. False, with an empty catalogue, when they are no
  // valid catalogue: wrong magic or revision, or a table or text outside the
  // data or not terminated.
  bool load(std::string data);

  // The translation of msgid, or null when the catalogue has none (also for an
  // empty translation and for the empty msgid, which holds the header).
  const char *lookup(const char *msgid) const;

  size_t size() const { return texts.size(); }

private:
  std::string bytes;
  std::unordered_map<std::string_view, const char *> texts;
};

// Reads and loads the file at path (an already resolved host path). False when
// it cannot be read or is no valid catalogue.
bool loadMessageCatalogueFile(const std::string &path, MessageCatalogue *catalogue);
