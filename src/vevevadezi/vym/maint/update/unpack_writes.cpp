#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/maint/update/unpacker.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {
// Parent directories made on the way.
constexpr mode_t kParentMode = 0755;
} // namespace

bool Unpacker::writeAll(int fd, const uint8_t *data, size_t n, int *error) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      *error = w < 0 ? errno : ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Unpacker::makeParents(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = onDisk(path.substr(0, at));
    if (mkdir(dir.c_str(), kParentMode) == 0)
      chmod(dir.c_str(), kParentMode);
    else if (errno != EEXIST)
      return fail("mkdir", path.substr(0, at));
  }
  return true;
}

bool Unpacker::makeDirectory(const TarEntry &e) {
  if (!makeParents(e.path))
    return false;
  std::string dir = onDisk(e.path);
  // Whatever stands in the way and is no directory (a link above all, whose
  // target would get the entry's owner and mode and the entries below it) is
  // replaced.
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(dir.c_str()) != 0)
    return fail("unlink", e.path);
  madeLinks.erase(written(e.path));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("mkdir", e.path);
  setAttributes(e, -1);
  return true;
}

bool Unpacker::makeFile(const TarEntry &e) {
  std::string file = onDisk(e.path);
  if (!makeParents(e.path)) {
    in.skip(tarPadded(e.size));
    return false;
  }
  // A link made by this run is replaced, never written through.
  if (madeLinks.erase(written(e.path)) != 0)
    unlink(file.c_str());
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(file.c_str(), flags, 0600);
  if (fd < 0 && errno == ELOOP && unlink(file.c_str()) == 0)
    fd = open(file.c_str(), flags, 0600);
  if (fd < 0) {
    fail("mkfifo/open", e.path);
    in.skip(tarPadded(e.size));
    return false;
  }
  uint64_t left = e.size;
  bool whole = true;
  while (left > 0) {
    const uint8_t *data;
    size_t n;
    if (!in.next(left, &data, &n))
      break;
    left -= n;
    int error = 0;
    if (whole && !writeAll(fd, data, n, &error))
      whole = fail("fullWrite", e.path, error);
  }
  in.skip(tarPadded(e.size) - e.size);
  if (left > 0)
    whole = false;
  if (whole)
    setAttributes(e, fd);
  if (close(fd) != 0)
    return fail("close", e.path);
  return whole;
}

bool Unpacker::makeFifo(const TarEntry &e) {
  std::string path = onDisk(e.path);
  if (!makeParents(e.path))
    return false;
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0)
    return fail("mkfifo/open", e.path);
  setAttributes(e, -1);
  return true;
}

bool Unpacker::makeLink(const TarEntry &e) {
  bool hard = e.type == '1' || e.type == 1;
  std::string path = onDisk(e.path);
  if (!makeParents(e.path))
    return false;
  if (hard) {
    if (linkRefused(e))
      return false;
    unlink(path.c_str());
    if (link(onDisk(mapTarName(e.link)).c_str(), path.c_str()) != 0)
      return fail("link", e.path);
  } else {
    unlink(path.c_str());
    if (symlink(e.link.c_str(), path.c_str()) != 0)
      return fail("symlink", e.path);
    if (lchown(path.c_str(), e.uid, e.gid) != 0)
      fail("lchown", e.path);
  }
  madeLinks.insert(written(e.path));
  return true;
}

// Times, owner, then mode (a change of owner clears the set-id bits).
void Unpacker::setAttributes(const TarEntry &e, int fd) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(e.mtime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (fd >= 0) {
    if ((e.hasTime && futimens(fd, times) != 0) || fchown(fd, e.uid, e.gid) != 0 || fchmod(fd, e.mode) != 0)
      fail("attributes", e.path);
    return;
  }
  std::string path = onDisk(e.path);
  if ((e.hasTime && utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ||
      lchown(path.c_str(), e.uid, e.gid) != 0 || fchmodat(AT_FDCWD, path.c_str(), e.mode, 0) != 0)
    fail("attributes", e.path);
}

} // namespace vym::maint
