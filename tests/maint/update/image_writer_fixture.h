// The image writer's test fixture: a temporary root with /dev, /flash and
// /tmp, the product's identity for the compatibility checks, update images
// of the project's tool, and a partition that counts opens and can fail.
#pragma once

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/platform/firmware_partition.h"

namespace vym::maint::testing {

// The kernel's partition, counting opens, failing writes past a limit.
class CountingPartition : public vym::platform::FirmwarePartition {
public:
  // Each open is counted and resets the byte count, so failAfter applies per open. The real kernel
  // partition does the work.
  int open() override {
    ++opens;
    written = 0;
    return vym::platform::kernelFirmwarePartition().open();
  }
  ssize_t write(int fd, const void *data, size_t n) override {
    // The write fails with EIO, writing nothing, when the running total would pass failAfter. For
    // example, with failAfter 500, two 400-byte writes: the first succeeds and the second would
    // reach 800, so it fails whole.
    if (failAfter >= 0 && written + static_cast<int64_t>(n) > failAfter) {
      errno = EIO;
      return -1;
    }
    written += static_cast<int64_t>(n);
    return vym::platform::kernelFirmwarePartition().write(fd, data, n);
  }
  int close(int fd) override { return vym::platform::kernelFirmwarePartition().close(fd); }

  // Atomic because two writers on separate threads can open the partition at once.
  std::atomic<int> opens{0};
  int64_t written = 0;
  // -1 means writes never fail.
  int64_t failAfter = -1;
};

class FirmwareUpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = vym::config::productInfo();
    // The images built below use compat-id 0x123, which these values must match to be accepted.
    vym::config::productInfo().compat_id = 0x123;
    vym::config::productInfo().software_id = 42;
    setUpdateState(UpdatePrenatal);
    vym::runtime::exitCode.store(0);
    root.makeDir("/dev");
    root.makeDir("/flash");
    root.makeDir("/tmp");
    // The writer sees the counting partition until TearDown removes it, which happens before the
    // product is restored.
    vym::platform::setFirmwarePartition(&partition);
  }
  void TearDown() override {
    vym::platform::setFirmwarePartition(nullptr);
    vym::config::productInfo() = saved;
    setUpdateState(UpdatePrenatal);
    vym::runtime::exitCode.store(0);
  }
  // Runs the project's make-update-image tool. The output path is the same on every call, so each
  // call replaces the previous image.
  std::string image(const std::string &options, const std::string &payload) {
    std::string out = files.path("image");
    CliResult r =
        runCli(std::string(VYM_TOOLS_DIR) + "/make-update-image " + options + " " + payload + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  }
  std::string firmwarePayload(size_t size) {
    std::string path = files.path("firmware");
    std::string data;
    for (size_t i = 0; i < size; ++i)
      data += static_cast<char>(i * 7 + i / 251);
    FILE *f = fopen(path.c_str(), "w");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return path;
  }
  // Runs a writer on this thread, without the restart.
  void write(const std::string &path) {
    // Runs the writer synchronously on the test thread, without a restart, then deletes it.
    auto *writer = new FirmwareUpdater(open(path.c_str(), O_RDONLY), false);
    writer->run();
    // A finished writer is expected to be either waiting for restart or in error.
    EXPECT_EQ(updateState() == UpdateWaitingForRestart || updateState() == UpdateError, true)
        << updateState();
    delete writer;
  }
  std::string host(const char *path) const { return root.host(path); }

  TempRoot root;
  TestCerts files;
  CountingPartition partition;
  vym::config::ProductInfo saved;
};

} // namespace vym::maint::testing
