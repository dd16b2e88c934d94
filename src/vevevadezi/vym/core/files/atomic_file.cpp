#include "vevevadezi/vym/core/files/atomic_file.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/file_sync.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::files {

namespace {

// A FAT file system (the memory card: vfat, or fusefat in the simulated box)
// keeps no file modes and refuses to change them; a file on it is written all
// the same.
bool keepsNoModes(int fd) {
  constexpr long kFatMagic = 0x4d44;      // MSDOS_SUPER_MAGIC
  constexpr long kFuseMagic = 0x65735546; // FUSE_SUPER_MAGIC
  int err = errno;
  struct statfs fs;
  bool none = fstatfs(fd, &fs) == 0 && (fs.f_type == kFatMagic || fs.f_type == kFuseMagic);
  errno = err;
  return none;
}

// Syncs the directory that holds path, so that a rename in it is on the medium.
// File systems that cannot sync a directory (EINVAL) have nothing to wait for.
bool syncDirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  int err = platform::fileSync().sync(fd);
  close(fd);
  errno = err;
  return err == 0 || err == EINVAL || err == EROFS;
}

} // namespace

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

bool AtomicFileWriter::fail(int err) {
  if (error_ == 0)
    error_ = err != 0 ? err : EIO;
  errno = error_;
  return false;
}

bool AtomicFileWriter::setTarget(const char *path) {
  discard();
  error_ = 0;
  fixedTemp_ = false;
  if (path == nullptr || *path == '\0')
    return fail(EINVAL);
  target_ = platform::appPath(path);
  size_t slash = target_.rfind('/');
  if (target_.size() == (slash == std::string::npos ? 0 : slash + 1))
    return fail(EISDIR);
  return true;
}

bool AtomicFileWriter::open(const char *path, mode_t mode) {
  if (!setTarget(path))
    return false;
  size_t slash = target_.rfind('/');
  size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  temp_ = target_.substr(0, nameAt) + "." + target_.substr(nameAt) + ".XXXXXX";
  // mkostemp creates the file 0600 whatever the umask; fchmod then gives it
  // exactly the mode asked for.
  fd_ = mkostemp(&temp_[0], O_CLOEXEC);
  return created(mode);
}

bool AtomicFileWriter::open(const char *path, mode_t mode, const char *tempPath) {
  if (!setTarget(path))
    return false;
  if (tempPath == nullptr || *tempPath == '\0')
    return fail(EINVAL);
  temp_ = platform::appPath(tempPath);
  fixedTemp_ = true;
  // A file an interrupted write left there goes first (a link as well).
  unlink(temp_.c_str());
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return created(mode);
}

// The temporary file was just opened (fd_, or -1 with errno set).
bool AtomicFileWriter::created(mode_t mode) {
  if (fd_ < 0) {
    int err = errno;
    temp_.clear();
    return fail(err);
  }
  if (fchmod(fd_, mode & 07777) != 0 && !keepsNoModes(fd_)) {
    int err = errno;
    discard();
    return fail(err);
  }
  return true;
}

bool AtomicFileWriter::write(const void *data, size_t n) {
  if (fd_ < 0 || error_ != 0)
    return fail(error_ != 0 ? error_ : EBADF);
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno);
    }
    if (w == 0)
      return fail(ENOSPC);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool AtomicFileWriter::commit() {
  if (fd_ < 0 || error_ != 0) {
    int err = error_ != 0 ? error_ : EBADF;
    failedCommit();
    return fail(err);
  }
  if (int err = platform::fileSync().sync(fd_)) {
    failedCommit();
    return fail(err);
  }
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    int err = errno;
    failedCommit();
    return fail(err);
  }
  if (int err = platform::fileSync().rename(temp_.c_str(), target_.c_str())) {
    failedCommit();
    return fail(err);
  }
  temp_.clear();
  // The new file is in place; a directory that cannot be synced only makes the
  // rename less certain to survive a power loss, and is reported.
  if (!syncDirectoryOf(target_))
    perror(target_.c_str());
  return true;
}

void AtomicFileWriter::failedCommit() {
  if (fixedTemp_ && fd_ >= 0) {
    int err = errno;
    close(fd_);
    fd_ = -1;
    errno = err;
  }
  if (!fixedTemp_)
    discard();
}

void AtomicFileWriter::discard() {
  int err = errno;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  errno = err;
}

int replaceFileAtomically(const char *path, const std::string &data, mode_t mode) {
  AtomicFileWriter writer;
  if (!writer.open(path, mode) || !writer.write(data) || !writer.commit())
    return 0;
  return 1;
}

int renameDurably(const char *from, const char *to) {
  std::string target = platform::appPath(to);
  if (int err = platform::fileSync().rename(platform::appPath(from).c_str(), target.c_str())) {
    errno = err;
    return 0;
  }
  if (!syncDirectoryOf(target))
    perror(target.c_str());
  return 1;
}

namespace {

// "." + a name + "." + the six letters or digits mkostemp put in.
bool isTemporaryName(const char *name) {
  size_t n = strlen(name);
  constexpr size_t kTail = 7; // ".XXXXXX"
  if (n < 2 + kTail || name[0] != '.' || name[n - kTail] != '.')
    return false;
  for (size_t i = n - kTail + 1; i < n; ++i)
    if (!isalnum(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

} // namespace

void removeInterruptedWrites(const char *dir) {
  std::string path = platform::appPath(dir);
  DIR *d = opendir(path.c_str());
  if (d == nullptr)
    return;
  while (const struct dirent *entry = readdir(d)) {
    struct stat st;
    std::string file = path + "/" + entry->d_name;
    if (isTemporaryName(entry->d_name) && lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        unlink(file.c_str()) == 0)
      fprintf(stderr, "%s/%s: left by an interrupted write, removed\n", dir, entry->d_name);
  }
  closedir(d);
}

} // namespace vym::files
