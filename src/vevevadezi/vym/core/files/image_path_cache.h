// Files of the mounted web image by path: what each path is (missing, a
// directory, a file with its size and time) and, for small files, the whole
// text, shared with every request that reads it.
//
// The image is a read-only mount, so a file inside it changes only when
// another image is mounted: what was learnt about a path holds, without a
// stat per request, until the image is unmounted or mounted again
// (mountedWebImage). Only paths below the mount point, without a ".."
// component, are answered, and only while an image is mounted; a file
// opened there that lies on another device than the mount point (a link out
// of the image) is not. The caller asks the file system itself for
// everything not answered. The number of paths and the bytes held are
// bounded: past either the cache starts again empty.
#pragma once

#include <memory>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unordered_map>

namespace vym::files {

struct ImagePathInfo {
  bool exists = false;
  mode_t mode = 0;
  off_t size = 0;
  time_t modified = 0;
  // The whole text of a regular file up to kMaxFileSize; null otherwise.
  std::shared_ptr<const std::string> text;
};

class ImagePathCache {
public:
  static constexpr size_t kMaxFileSize = 64 * 1024;
  static constexpr size_t kMaxTotal = 1024 * 1024;
  static constexpr size_t kMaxPaths = 1024;

  // What the appliance path is in the mounted image; false when the path is
  // not answered here (outside the image, no image mounted, unreadable).
  bool lookup(const std::string &path, ImagePathInfo &info);
  size_t heldBytes();
  size_t heldPaths();

private:
  static bool insideImage(const std::string &path);
  static bool readPath(const std::string &path, uint64_t device, ImagePathInfo &info);
  std::mutex lock_;
  std::unordered_map<std::string, ImagePathInfo> paths_; // under lock_
  size_t total_ = 0;
  uint64_t generation_ = 0;
};

// The process's cache of the mounted web image.
ImagePathCache &imagePathCache();

} // namespace vym::files
