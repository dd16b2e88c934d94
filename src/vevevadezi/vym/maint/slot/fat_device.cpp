#include "vevevadezi/vym/maint/slot/fat_device.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace vym::maint {

FatDevice::~FatDevice() {
  close();
}

bool FatDevice::open(const char *path) {
  close();
  fd_ = ::open(path, O_RDWR | O_CLOEXEC);
  return fd_ >= 0;
}

bool FatDevice::read(int64_t offset, uint8_t *buf, size_t len) {
  if (fd_ < 0 || offset < 0)
    return false;
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd_, buf + done, len - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  // Later changes lie over earlier ones, as they will on the device.
  for (const Change &c : changes_) {
    int64_t from = c.offset > offset ? c.offset : offset;
    int64_t cEnd = c.offset + static_cast<int64_t>(c.bytes.size());
    int64_t rEnd = offset + static_cast<int64_t>(len);
    int64_t to = cEnd < rEnd ? cEnd : rEnd;
    if (from < to)
      memcpy(buf + (from - offset), c.bytes.data() + (from - c.offset), static_cast<size_t>(to - from));
  }
  return true;
}

void FatDevice::change(int64_t offset, const uint8_t *buf, size_t len) {
  changes_.push_back(Change{offset, std::vector<uint8_t>(buf, buf + len)});
}

bool FatDevice::apply() {
  bool allWritten = true;
  for (const Change &c : changes_) {
    int len = static_cast<int>(c.bytes.size());
    if (lseek(fd_, c.offset, SEEK_SET) != c.offset) {
      fprintf(stderr, "Seek to %lld failed: %s\n  Did not write %d bytes.\n",
              static_cast<long long>(c.offset), strerror(errno), len);
      allWritten = false;
      continue;
    }
    ssize_t n = write(fd_, c.bytes.data(), c.bytes.size());
    if (n < 0) {
      fprintf(stderr, "Writing %d bytes at %lld failed: %s\n", len, static_cast<long long>(c.offset),
              strerror(errno));
      allWritten = false;
    } else if (n != len) {
      fprintf(stderr, "Wrote %d bytes instead of %d bytes at %lld.\n", static_cast<int>(n), len,
              static_cast<long long>(c.offset));
      allWritten = false;
    }
  }
  changes_.clear();
  if (fsync(fd_) != 0 && errno != EINVAL)
    allWritten = false;
  return allWritten;
}

bool FatDevice::close() {
  if (fd_ < 0)
    return false;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

} // namespace vym::maint
