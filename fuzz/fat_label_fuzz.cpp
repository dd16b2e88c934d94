// The FAT label writer on a card's boot sector and directory from outside:
// any bytes as a small device. It must stay inside the device, and a call
// that fails must leave every byte as it was.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/maint/slot/fat_label.h"

namespace {

constexpr size_t kDeviceSize = 256 * 1024;

std::vector<uint8_t> contents(int fd) {
  std::vector<uint8_t> out(kDeviceSize);
  if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    abort();
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("card", MFD_CLOEXEC);
  if (fd < 0)
    return 0;
  std::vector<uint8_t> device(kDeviceSize);
  memcpy(device.data(), data, size < kDeviceSize ? size : kDeviceSize);
  if (pwrite(fd, device.data(), device.size(), 0) != static_cast<ssize_t>(device.size()))
    abort();
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int written = vym::maint::fatVolumeLabel(path, "FUZZ_SD");
  if (written == 0 && contents(fd) != device)
    abort();
  close(fd);
  return 0;
}
