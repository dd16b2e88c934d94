/*
 * Keeps copies of web image files in memory, keyed by device and inode, and hands them out only
 * while size, modification and change times match a fresh stat. A global generation counter from
 * webImageGeneration is compared on every find and keep; a changed value empties the cache. The
 * mutex guards the map and the byte total. Texts are held through shared pointers, so the copy for
 * the caller is made outside the lock.
 */
#include "vevevadezi/vym/core/files/image_file_cache.h"

#include "vevevadezi/vym/core/files/web_image.h"

namespace vym::files {

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// Never destroyed: connection tasks may still read pages while the process
// exits.
ImageFileCache &imageFileCache() {
  static ImageFileCache *cache = new ImageFileCache;
  return *cache;
}

bool ImageFileCache::sameFile(const Entry &e, const struct stat &st) {
  return e.size == st.st_size && sameTime(e.modified, st.st_mtim) && sameTime(e.changed, st.st_ctim);
}

// Under lock.
void ImageFileCache::forgetOldImage() {
  // Compared on every find and keep under the lock. Any mount or unmount since the last check
  // empties the cache before it is used.
  uint64_t mounted = webImageGeneration();
  if (mounted == generation)
    return;
  entries.clear();
  total = 0;
  generation = mounted;
}

bool ImageFileCache::find(const struct stat &st, std::string &text) {
  if (!S_ISREG(st.st_mode))
    return false;
  std::shared_ptr<const std::string> held;
  {
    std::lock_guard<std::mutex> hold(lock);
    forgetOldImage();
    auto at = entries.find({st.st_dev, st.st_ino});
    if (at == entries.end() || !sameFile(at->second, st))
      return false;
    // Taking the shared pointer keeps the text alive after the lock is released, even if keep or
    // clear drops the entry meanwhile.
    held = at->second.text;
  }
  text = *held;
  return true;
}

void ImageFileCache::keep(const struct stat &st, std::string_view text) {
  // A text whose length differs from st_size came from a read that changed or fell short, and is
  // not held.
  if (!S_ISREG(st.st_mode) || text.size() > kMaxFileSize || static_cast<off_t>(text.size()) != st.st_size)
    return;
  // The kernel's own clock, the one that stamps the file's change time.
  struct timespec now;
  // Example with settledSeconds 2 and now at 100: only change times up to 97 are held; 98 and
  // later are refused.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || st.st_ctim.tv_sec >= now.tv_sec - settledSeconds.load())
    return;
  auto held = std::make_shared<const std::string>(text);
  std::lock_guard<std::mutex> hold(lock);
  forgetOldImage();
  auto key = std::make_pair(st.st_dev, st.st_ino);
  auto at = entries.find(key);
  if (at != entries.end()) {
    total -= at->second.text->size();
    entries.erase(at);
  }
  // Past kMaxTotal the whole cache is emptied rather than evicting single entries, so total never
  // exceeds kMaxTotal.
  if (total + text.size() > kMaxTotal) {
    entries.clear();
    total = 0;
  }
  entries[key] = Entry{st.st_size, st.st_mtim, st.st_ctim, std::move(held)};
  total += text.size();
}

void ImageFileCache::clear() {
  std::lock_guard<std::mutex> hold(lock);
  entries.clear();
  total = 0;
}

size_t ImageFileCache::heldBytes() {
  std::lock_guard<std::mutex> hold(lock);
  return total;
}

} // namespace vym::files
