// Crash-safe replacement of a whole file: the one way the daemon rewrites a
// file that must never be seen half-written (the parameter file, the web
// image, certificates, copies on the memory card).
//
// The new content goes to a temporary file in the same directory, created with
// exactly the mode asked for (set with fchmod, so the process umask plays no
// part and is never touched), is written completely, flushed to the medium with
// fsync, and only then renamed over the target; the directory is synced last so
// that the rename itself survives a power loss. Whoever reads the target, also
// after a crash at any point, finds either the old or the new complete file. A
// failure leaves the old file as it was and removes the temporary file.
//
// The flushes and the rename go through the file-system seam
// (platform/file_sync.h), where tests can see their order.
//
// The temporary file is named "." + the target's name + ".XXXXXX" (a hidden
// name: directory listings skip it). A crash may leave one behind; it never
// stands in for the target.
//
// Paths are appliance paths (resolved through appPath).
#pragma once

#include <stddef.h>
#include <string>
#include <sys/types.h>

// Writes a new file in pieces and puts it in place with commit(). Without a
// successful commit the destructor removes the temporary file, and the target
// stays as it was. Not shared between threads.
namespace vym::files {

class AtomicFileWriter {
public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter &) = delete;
  AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

  // Creates the temporary file beside path with the given mode. False (errno
  // set) when it cannot be made.
  bool open(const char *path, mode_t mode);
  // As open(path, mode), with the temporary file at the fixed appliance path
  // tempPath in the same directory (whatever stands there is replaced), for a
  // writer whose unfinished write a later start must recognise. A failed
  // commit then keeps the temporary file until discard() or the destructor,
  // so that the caller can undo its other steps first while the file still
  // marks the write as unfinished.
  bool open(const char *path, mode_t mode, const char *tempPath);
  // Writes all n bytes (short writes and EINTR are retried). False after the
  // first failure; later writes then fail at once and commit() fails.
  bool write(const void *data, size_t n);
  bool write(const std::string &text) { return write(text.data(), text.size()); }
  // The temporary file's descriptor, for writers that need one (-1 when not open).
  int fd() const { return fd_; }

  // fsync, close, rename over the target, fsync the directory. True when the
  // new file is in place; false (errno set) when anything before the rename
  // failed: the old file is then unchanged and the temporary file gone (kept
  // with a fixed temporary path, see open()).
  bool commit();
  // Drops the temporary file; the target is unchanged.
  void discard();

  // errno of the first failure, 0 when none.
  int error() const { return error_; }

private:
  bool fail(int err);
  bool setTarget(const char *path);
  bool created(mode_t mode);
  // The end of a failed commit: the temporary file goes unless it is kept.
  void failedCommit();

  int fd_ = -1;
  int error_ = 0;
  bool fixedTemp_ = false;
  std::string target_; // resolved paths
  std::string temp_;
};

// Replaces the file at path with data, with the given mode, through an
// AtomicFileWriter. 1 when the new file is in place, 0 (errno set, the old
// file unchanged) otherwise.
int replaceFileAtomically(const char *path, const std::string &data, mode_t mode);

// Renames a complete file (already flushed) over another in the same
// directory, then syncs the directory so that the rename survives a power
// loss. 1 when the file is in place, 0 (errno set, nothing renamed) otherwise.
int renameDurably(const char *from, const char *to);

// Removes from the directory dir (an appliance path) the temporary files that
// interrupted writes left: regular files named as open(path, mode) names
// them ("." + name + "." + six letters or digits). Run at start, before
// anything writes there.
void removeInterruptedWrites(const char *dir);

} // namespace vym::files
