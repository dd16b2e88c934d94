// The simulated firmware partition: the kernel's open of "/dev/mtdblock2"
// below the box root (a regular file, or a link to a loop device, that a test
// made; never created), with writes that can be made to fail part-way.
//
// Control-channel commands (registered by installSimulatedFirmwarePartition):
//   partition-fail <bytes>|off   writes fail with EIO once this many bytes
//                                were written since the last open
//   partition-log                "opens=<n> written=<bytes> failed=<n>"
#pragma once

#include <atomic>
#include <stdint.h>

#include "vevevadezi/vym/platform/firmware_partition.h"

namespace vym::sim {

class SimFirmwarePartition : public platform::FirmwarePartition {
public:
  int open() override;
  ssize_t write(int fd, const void *data, size_t n) override;
  int close(int fd) override;

  // Writes fail once `bytes` were written since the open; -1: never.
  void failAfter(int64_t bytes) { failAfter_.store(bytes); }
  int opens() const { return opens_.load(); }
  int64_t written() const { return written_.load(); }
  int failedWrites() const { return failed_.load(); }

private:
  std::atomic<int64_t> failAfter_{-1};
  std::atomic<int> opens_{0};
  std::atomic<int64_t> written_{0};
  std::atomic<int> failed_{0};
};

SimFirmwarePartition &simFirmwarePartition();

// Installs the simulated partition behind the seam and adds its commands;
// false when a command could not be added.
bool installSimulatedFirmwarePartition();

} // namespace vym::sim
