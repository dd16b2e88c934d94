#include "vevevadezi/vym/platform/file_sync.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
LinuxFileSync linuxFileSync;
Seam<FileSync> fileSyncSeam(linuxFileSync);
} // namespace

int LinuxFileSync::sync(int fd) {
  return fsync(fd) == 0 ? 0 : errno;
}

int LinuxFileSync::rename(const char *from, const char *to) {
  return ::rename(from, to) == 0 ? 0 : errno;
}

FileSync &fileSync() {
  return fileSyncSeam.get();
}

void setFileSync(FileSync *s) {
  fileSyncSeam.install(s);
}

} // namespace vym::platform
