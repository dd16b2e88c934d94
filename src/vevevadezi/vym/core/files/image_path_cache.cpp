#include "vevevadezi/vym/core/files/image_path_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::files {

// Never destroyed: connection tasks may still read pages while the process
// exits.
ImagePathCache &imagePathCache() {
  static ImagePathCache *cache = new ImagePathCache;
  return *cache;
}

// Below the mount point, and no ".." that could lead out of it.
bool ImagePathCache::insideImage(const std::string &path) {
  size_t n = strlen(kWebImageMountPoint);
  if (path.size() <= n + 1 || path.compare(0, n, kWebImageMountPoint) != 0 || path[n] != '/')
    return false;
  for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
    bool starts = path[at - 1] == '/';
    bool ends = at + 2 == path.size() || path[at + 2] == '/';
    if (starts && ends)
      return false;
  }
  return true;
}

// What the file system says of the path now. A missing path is an answer
// too; any other failure is not.
bool ImagePathCache::readPath(const std::string &path, uint64_t device, ImagePathInfo &info) {
  int fd = open(platform::appPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    info = ImagePathInfo();
    return errno == ENOENT || errno == ENOTDIR;
  }
  struct stat st;
  bool known = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == device;
  if (known) {
    info.exists = true;
    info.mode = st.st_mode;
    info.size = st.st_size;
    info.modified = st.st_mtime;
    info.text.reset();
  }
  if (known && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileSize) {
    auto text = std::make_shared<std::string>(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text->size()) {
      ssize_t r = read(fd, &(*text)[got], text->size() - got);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        break;
      got += static_cast<size_t>(r);
    }
    char more;
    known = got == text->size() && read(fd, &more, 1) == 0;
    info.text = std::move(text);
  }
  close(fd);
  return known;
}

bool ImagePathCache::lookup(const std::string &path, ImagePathInfo &info) {
  if (!insideImage(path))
    return false;
  uint64_t device = 0;
  uint64_t mounted = mountedWebImage(&device);
  if (mounted == 0)
    return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (generation_ != mounted) {
      paths_.clear();
      total_ = 0;
      generation_ = mounted;
    }
    auto at = paths_.find(path);
    if (at != paths_.end()) {
      info = at->second;
      return true;
    }
  }
  if (!readPath(path, device, info))
    return false;
  size_t bytes = info.text != nullptr ? info.text->size() : 0;
  std::lock_guard<std::mutex> hold(lock_);
  // Read from the image mounted when the lookup began: kept only while that
  // image is still the one mounted.
  if (mountedWebImage(nullptr) != mounted || generation_ != mounted)
    return true;
  if (paths_.size() >= kMaxPaths || total_ + bytes > kMaxTotal) {
    paths_.clear();
    total_ = 0;
  }
  if (paths_.emplace(path, info).second)
    total_ += bytes;
  return true;
}

size_t ImagePathCache::heldBytes() {
  std::lock_guard<std::mutex> hold(lock_);
  return total_;
}

size_t ImagePathCache::heldPaths() {
  std::lock_guard<std::mutex> hold(lock_);
  return paths_.size();
}

} // namespace vym::files
