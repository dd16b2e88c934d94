// Files of the web content image held in memory: the template pages and
// their includes are read on every request, and the image is read-only while
// it is mounted.
//
// A file is known by its device and inode; a held copy is used only while
// the file's size, modification and change times are those it was read
// with, and only while the image mounted is the one it was read from (a new
// mount or an unmount forgets everything). File times are only as fine as
// the kernel's clock tick, so a file changed within the tick of its last
// change would look unchanged: only a file whose last change lies more than
// kSettledSeconds back is held. So a file replaced in any way is read again.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <utility>

namespace vym::files {

class ImageFileCache {
public:
  // Larger files are never held; past the total the cache starts again empty.
  static constexpr size_t kMaxFileSize = 64 * 1024;
  static constexpr size_t kMaxTotal = 1024 * 1024;
  static constexpr time_t kSettledSeconds = 2;
  // Tests let files changed just now be held.
  std::atomic<time_t> settledSeconds{kSettledSeconds};

  // The held text of the file with this status (from stat or fstat); false
  // when none is held for it.
  bool find(const struct stat &st, std::string &text);
  // Holds the text read from the file with this status (taken before the
  // read), when the file's last change has settled.
  void keep(const struct stat &st, std::string_view text);
  size_t heldBytes();
  // Forgets every file.
  void clear();

private:
  struct Entry {
    off_t size;
    struct timespec modified;
    struct timespec changed;
    std::shared_ptr<const std::string> text;
  };
  static bool sameFile(const Entry &e, const struct stat &st);
  void forgetOldImage();
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, Entry> entries; // under lock
  size_t total = 0;
  uint64_t generation = 0;
};

// The process's cache of web image files.
ImageFileCache &imageFileCache();

} // namespace vym::files
