// A FAT device opened for one labelling call: reads see the changes collected
// so far laid over the device's bytes, and the changes are written in the
// order they were made when the call applies them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace vym::maint {

class FatDevice {
public:
  FatDevice() = default;
  ~FatDevice();
  FatDevice(const FatDevice &) = delete;
  FatDevice &operator=(const FatDevice &) = delete;

  // Opens the resolved path read-write; false when it cannot be opened.
  bool open(const char *path);
  // Reads len bytes at offset, with the collected changes laid over them;
  // false unless all of them could be read.
  bool read(int64_t offset, uint8_t *buf, size_t len);
  // Collects a change of len bytes at offset.
  void change(int64_t offset, const uint8_t *buf, size_t len);
  // Writes the collected changes in order and syncs the device. Each failure
  // is reported on stderr and the next change is still tried; false when any
  // change was not written whole or the sync failed.
  bool apply();
  // Closes the device; false when close failed (or nothing was open).
  bool close();

private:
  struct Change {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  int fd_ = -1;
  std::vector<Change> changes_;
};

} // namespace vym::maint
