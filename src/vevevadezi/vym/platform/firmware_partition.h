// The firmware partition seam: the flash partition that a firmware image is
// written to raw ("/dev/mtdblock2" on the appliance).
//
// The partition is opened write-only with synchronous data writes and never
// created: when the device node is missing the open fails, so a box whose
// partition is gone can never report a firmware as written into a plain file.
// The simulated box (src/vevevadezi/sim/) keeps the same path below its root,
// a regular file or a link to a loop device that a test made, and can fail
// the writes past a given number of bytes. Results follow the system calls.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace vym::platform {

// The appliance path of the partition.
constexpr const char *kFirmwarePartitionPath = "/dev/mtdblock2";

class FirmwarePartition {
public:
  virtual ~FirmwarePartition() = default;
  // The partition opened for writing from its start: a descriptor, or -1
  // with errno set.
  virtual int open() = 0;
  virtual ssize_t write(int fd, const void *data, size_t n) = 0;
  virtual int close(int fd) = 0;
};

// The seam in use: the kernel's unless the simulator or a test replaced it.
FirmwarePartition &firmwarePartition();
// Replaces the seam (null: back to the kernel's). Set once at start-up, or by
// tests.
void setFirmwarePartition(FirmwarePartition *partition);
// The kernel's implementation.
FirmwarePartition &kernelFirmwarePartition();

} // namespace vym::platform
