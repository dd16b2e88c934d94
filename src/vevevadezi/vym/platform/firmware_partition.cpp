#include "vevevadezi/vym/platform/firmware_partition.h"

#include <fcntl.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
class KernelFirmwarePartition : public FirmwarePartition {
public:
  // O_TRUNC only matters for a regular file standing in for the device;
  // there is no O_CREAT.
  int open() override {
    return ::open(appPath(kFirmwarePartitionPath).c_str(), O_WRONLY | O_TRUNC | O_DSYNC | O_CLOEXEC);
  }
  ssize_t write(int fd, const void *data, size_t n) override { return ::write(fd, data, n); }
  int close(int fd) override { return ::close(fd); }
};

KernelFirmwarePartition kernelPartition;
Seam<FirmwarePartition> firmwarePartitionSeam(kernelPartition);
} // namespace

FirmwarePartition &firmwarePartition() {
  return firmwarePartitionSeam.get();
}

void setFirmwarePartition(FirmwarePartition *partition) {
  firmwarePartitionSeam.install(partition);
}

FirmwarePartition &kernelFirmwarePartition() {
  return kernelPartition;
}

} // namespace vym::platform
