#include "vevevadezi/vym/platform/file_sync.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
LinuxFileSync linuxFileSync;
Seam<FileSync> seam(linuxFileSync);
} // namespace

int LinuxFileSync::sync(int fd) {
  return fsync(fd) == 0 ? 0 : errno;
}

int LinuxFileSync::rename(const char *from, const char *to) {
  return ::rename(from, to) == 0 ? 0 : errno;
}

FileSync &fileSync() {
  return seam.get();
}

void setFileSync(FileSync *s) {
  seam.install(s);
}

} // namespace vym::platform
