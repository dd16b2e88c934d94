/*
 * Tests small system helpers: switching a descriptor between blocking and non-blocking, writing a
 * string to a file below a settable file-system root with failures reported on stderr, and a
 * millisecond count from a marked second.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;
using namespace vym::runtime;

namespace {

TEST(DescriptorFlags, SetAndQueryNonBlocking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(isBlocking(fds[0]), 1);
  EXPECT_EQ(setNonBlocking(fds[0], 1), 1);
  EXPECT_EQ(isBlocking(fds[0]), 0);
  EXPECT_EQ(setNonBlocking(fds[0], 1), 1); // already so
  EXPECT_EQ(setNonBlocking(fds[0], 0), 1);
  EXPECT_EQ(isBlocking(fds[0]), 1);
  // The two ends of a pipe keep separate status flags, so only the read end turned non-blocking.
  EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, O_NONBLOCK); // the other end untouched
  close(fds[0]);
  close(fds[1]);

  for (int fd : {-1, fds[0]}) { // negative, and closed
    // On an invalid descriptor both return 0, so a 0 from isBlocking alone does not mean
    // non-blocking.
    EXPECT_EQ(setNonBlocking(fd, 1), 0);
    EXPECT_EQ(isBlocking(fd), 0);
  }
}

class WriteStringToFile : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(mkdir((std::string(dir) + "/proc").c_str(), 0755), 0);
    // Absolute paths given to writeStringToFile are taken below this temporary directory, so
    // /proc/setting lands in dir/proc/setting.
    setFileSystemRoot(dir);
  }
  void TearDown() override {
    setFileSystemRoot("");
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string read(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
      return "(missing)";
    int c;
    while ((c = fgetc(f)) != EOF)
      out += static_cast<char>(c);
    fclose(f);
    return out;
  }
  char dir[32] = "/tmp/vym-write-XXXXXX";
};

TEST_F(WriteStringToFile, WritesBelowTheRootAndReplacesTheContent) {
  EXPECT_EQ(writeStringToFile("/proc/setting", "1000"), 1);
  // The shorter value must truncate: written in place over "1000", the file would still read
  // "1000".
  EXPECT_EQ(writeStringToFile("/proc/setting", "100"), 1);
  EXPECT_EQ(read(std::string(dir) + "/proc/setting"), "100");
}

TEST_F(WriteStringToFile, ReportsWhatCannotBeOpenedOrWritten) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(writeStringToFile("/missing/dir/file", "x"), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/missing/dir/file"), std::string::npos) << err;

  // A device that takes no data: the failed write is reported, not hidden.
  setFileSystemRoot("");
  ::testing::internal::CaptureStderr();
  // With the root reset, the real /dev/full opens but every write fails for lack of space, so the
  // result is 0.
  EXPECT_EQ(writeStringToFile("/dev/full", "x"), 0);
  ::testing::internal::GetCapturedStderr();
}

TEST(MillisSinceMark, CountsFromTheMarkedSecond) {
  // Argument 1 sets the mark at the current whole second, so the first reading is only its
  // fraction, 0 to 999.
  int first = millisSinceMark(1);
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000); // only the fraction of the current second
  int later = millisSinceMark(0);
  EXPECT_GE(later, first);
  EXPECT_LT(later, first + 60000);
}

} // namespace
