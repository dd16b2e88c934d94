/*
 * Thin wrappers over POSIX calls that answer file questions for the daemon: size, time and FAT
 * archive bit, symlink identity, an unlinked temporary file, file-system space, the flash
 * partition list, the tail line of a file, a copy with a running CRC, and whole-file reads. Path
 * arguments are resolved through platform::appPath before any system call. Most functions report 1
 * or 0 and leave errno from the call that failed. copyFile re-sets errno to the error of its
 * failing step after its cleanup. The functions share no state.
 */
#include "vevevadezi/vym/core/files/file_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/crc32.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::files {

namespace {
constexpr size_t kBlock = 4096;
// Bit 0x20 of the attribute word that FAT_IOCTL_GET_ATTRIBUTES fills in, tested alone to give the
// 0/1 archive flag.
constexpr uint32_t kFatArchive = 0x20;
} // namespace

int64_t fileSize(const char *path, char *timeBuf, int timeSize, char *archive) {
  std::string real = platform::appPath(path);
  struct stat st;
  if (path == nullptr || stat(real.c_str(), &st) != 0)
    return -1;
  if (timeBuf != nullptr && timeSize > 0) {
    runtime::formatLocalTime(static_cast<int64_t>(st.st_mtime), "%Y-%m-%d %H:%M", timeBuf,
                             static_cast<size_t>(timeSize));
  }
  // The file is opened only to issue the ioctl. On a non-FAT volume or an open failure, *archive
  // keeps its previous value.
  if (archive != nullptr) {
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    uint32_t attributes = 0;
    if (fd < 0 || ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0)
      perror("fileSize");
    else
      *archive = (attributes & kFatArchive) ? 1 : 0;
    if (fd >= 0)
      close(fd);
  }
  // A directory reports 1 instead of st_size, so callers can tell it from an empty file (0) and
  // from a failed stat (-1).
  return S_ISDIR(st.st_mode) ? 1 : static_cast<int64_t>(st.st_size);
}

int isSymlinkTo(const char *path, const char *target) {
  if (path == nullptr || target == nullptr)
    return 0;
  struct stat a, b, link;
  std::string p = platform::appPath(path);
  // stat follows symbolic links, so a and b identify the files finally reached. lstat on path
  // alone tells whether path itself is the link.
  if (stat(p.c_str(), &a) != 0 || stat(platform::appPath(target).c_str(), &b) != 0 ||
      lstat(p.c_str(), &link) != 0)
    return 0;
  return S_ISLNK(link.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int openTempFile() {
  std::string name = platform::appPath("/tmp/temp.XXXXXX");
  // mkostemp rewrites the XXXXXX in the string in place, so name then holds the real file name
  // that unlink needs.
  int fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) {
    perror("mkstemp");
    return -1;
  }
  // Unlinking right away leaves the file reachable only through fd; its space is freed when the
  // descriptor closes.
  if (unlink(name.c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int diskSpaceKb(const char *path, uint32_t *totalKb, uint32_t *freeKb) {
  struct statfs st;
  uint32_t total = 0, free = 0;
  int ok = path != nullptr && statfs(platform::appPath(path).c_str(), &st) == 0;
  if (ok) {
    // Blocks of small FAT cards are smaller than 1 KiB, and large cards hold
    // more than 32 bits of KiB counted in bytes: count in 64 bits, then clamp.
    uint64_t unit = st.f_frsize != 0 ? static_cast<uint64_t>(st.f_frsize) : static_cast<uint64_t>(st.f_bsize);
    // Example: f_frsize 512 and f_blocks 2000 give 2000 * 512 / 1024 = 1000 KiB.
    uint64_t t = static_cast<uint64_t>(st.f_blocks) * unit / 1024;
    uint64_t f = static_cast<uint64_t>(st.f_bfree) * unit / 1024;
    total = t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
    free = f > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(f);
  }
  if (totalKb != nullptr)
    *totalKb = total;
  if (freeKb != nullptr)
    *freeKb = free;
  return ok ? 1 : 0;
}

int readMtdPartition(int n, int *sizeKb, char *name) {
  FILE *file = fopen(platform::appPath("/proc/product_params").c_str(), "re");
  if (file == nullptr)
    return 0;
  char line[64];
  // Every line is tested against both patterns. When a partition's field appears more than once,
  // the last matching line wins.
  while (fgets(line, sizeof line, file) != nullptr) {
    int index = -1;
    char text[kMtdNameSize];
    unsigned int size = 0;
    // %32[^\n] stores at most 32 characters plus a NUL, which is why text and the caller's name
    // need kMtdNameSize (33) bytes.
    if (sscanf(line, "mtd0_part%d_name=%32[^\n]", &index, text) == 2) {
      if (index == n && name != nullptr)
        memcpy(name, text, strlen(text) + 1);
    } else if (sscanf(line, "mtd0_part%d_size=%8x", &index, &size) == 2) {
      if (index == n && sizeKb != nullptr)
        *sizeKb = static_cast<int>(size / 1024);
    }
  }
  fclose(file);
  return 1;
}

int readLastLine(int fd, char *buf, int size) {
  struct stat st;
  if (fd < 0 || buf == nullptr || size < 2 || fstat(fd, &st) != 0 || st.st_size < size)
    return 0;
  size_t want = static_cast<size_t>(size);
  // The buffer is filled from the last size bytes of the file. pread leaves the descriptor's
  // offset untouched.
  off_t at = st.st_size - size;
  size_t got = 0;
  while (got < want) {
    ssize_t r = pread(fd, buf + got, want - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return 0;
    got += static_cast<size_t>(r);
  }
  // The newline that ends the line before the last one: the last newline
  // before the final character.
  int start = -1;
  // The search starts at size - 2 so that a newline ending the file is not taken as the start.
  // Example with size 8 and "ab\ncdef\n": the newline at index 2 gives start 3, length 5, and buf
  // becomes "cdef\n".
  for (int i = size - 2; i >= 0; --i) {
    if (buf[i] == '\n') {
      start = i + 1;
      break;
    }
  }
  if (start < 0)
    return 0;
  int length = size - start;
  // A start of 0 or 1 would mean the line may begin before the bytes read, so it is refused. This
  // also keeps length at most size - 2, leaving room for the NUL.
  if (length >= size - 1)
    return 0;
  memmove(buf, buf + start, static_cast<size_t>(length));
  buf[length] = '\0';
  return 1;
}

int globErr(const char *path, int err) {
  // Setting errno first makes %m print the text of the error glob reported. Returning 0 lets glob
  // continue.
  errno = err;
  fprintf(stderr, "% 4d %s(%s,%d) %m\n", __LINE__, "globErr", path != nullptr ? path : "", err);
  return 0;
}

int copyFile(const char *src, const char *dst, uint32_t *crc) {
  if (crc != nullptr)
    *crc = 0;
  if (src == nullptr || dst == nullptr)
    return 0;
  std::string from = platform::appPath(src);
  struct stat st;
  if (stat(from.c_str(), &st) != 0)
    return 0;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return 0;
  AtomicFileWriter out;
  // Files that others may read are copied as 0644; all others get 0600.
  bool ok = out.open(dst, (st.st_mode & S_IROTH) ? 0644 : 0600);
  // The error of the step that failed, whichever it was (a flash that is full
  // may first say so when the data is flushed at the commit).
  int err = ok ? 0 : errno;
  uint32_t sum = 0;
  char block[kBlock];
  while (ok) {
    // Only a read of 0 bytes is the end: a short read (a signal, a pipe, a
    // file system that hands out less) is not.
    ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0) {
      err = errno;
      ok = false;
      break;
    }
    if (r == 0)
      break;
    ok = out.write(block, static_cast<size_t>(r));
    if (!ok)
      err = errno;
    // The CRC covers only the bytes of a successful write, so *crc matches what went to dst.
    for (ssize_t i = 0; ok && i < r; ++i)
      sum = text::crc32Update(sum, static_cast<uint8_t>(block[i]));
  }
  close(in);
  if (ok) {
    ok = out.commit();
    if (!ok)
      err = errno;
  } else {
    // On any failure the pending replacement is dropped and dst keeps its old content.
    out.discard();
  }
  if (crc != nullptr)
    *crc = sum;
  // close and discard may overwrite errno, so the saved error is put back last.
  if (!ok)
    errno = err;
  return ok ? 1 : 0;
}

bool readFileText(const char *path, std::string *out, size_t limit) {
  int fd = open(platform::appPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // out is left untouched when open fails, and cleared only once the file is open.
  out->clear();
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || out->size() + static_cast<size_t>(n) > limit)
      break;
    out->append(block, static_cast<size_t>(n));
  }
  close(fd);
  // Only an end of file, a read of 0, yields true. An empty file gives true with out empty.
  return n == 0;
}

bool removeFile(const char *path) {
  // ENOENT counts as success because the goal is that the file is absent.
  return unlink(platform::appPath(path).c_str()) == 0 || errno == ENOENT;
}

} // namespace vym::files
