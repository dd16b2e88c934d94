// The file-system seam: the calls that put a replaced file safely on the medium.
//
// A file is replaced crash-safely (core/files/atomic_file.h) by flushing the new
// file, renaming it over the old one and flushing the directory, in that order.
// Nothing in the files afterwards shows whether the flushes happened or in which
// order, so these calls go through this seam: tests install an implementation
// that records each call and passes it on to the Linux one.
//
// Paths are the process's own (already resolved). Results are 0 or an errno value.
#pragma once

namespace vym::platform {

class FileSync {
public:
  virtual ~FileSync() = default;

  // fsync of an open file or directory.
  virtual int sync(int fd) = 0;
  // rename(2).
  virtual int rename(const char *from, const char *to) = 0;
};

// The kernel's fsync and rename.
class LinuxFileSync : public FileSync {
public:
  int sync(int fd) override;
  int rename(const char *from, const char *to) override;
};

// The implementation in use: LinuxFileSync unless a test installed another.
// setFileSync(nullptr) returns to LinuxFileSync.
FileSync &fileSync();
void setFileSync(FileSync *s);

} // namespace vym::platform
