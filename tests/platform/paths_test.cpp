#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;

namespace {

struct RootCase {
  const char *root;
  const char *path;
  const char *expected;
};

void PrintTo(const RootCase &c, std::ostream *os) {
  *os << '"' << c.root << "\" + " << c.path;
}

class FileSystemRoot : public ::testing::TestWithParam<RootCase> {
protected:
  void TearDown() override { setFileSystemRoot(""); }
};

TEST_P(FileSystemRoot, MapsAppliancePaths) {
  setFileSystemRoot(GetParam().root);
  EXPECT_EQ(appPath(GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystemRoot,
    ::testing::Values(
        RootCase{"", "/etc/params.dat", "/etc/params.dat"},
        RootCase{"/tmp/box", "/etc/params.dat", "/tmp/box/etc/params.dat"},
        RootCase{"/tmp/box/", "/flash/x", "/tmp/box/flash/x"}, RootCase{"/", "/dev/gpio", "/dev/gpio"},
        RootCase{"/tmp/box", "relative", "relative"},
        // ".." stops at the box's "/", as at the appliance's.
        RootCase{"/tmp/box", "/../../../../etc/hostname", "/tmp/box/etc/hostname"},
        RootCase{"/tmp/box", "/../../../../", "/tmp/box/"}, RootCase{"/tmp/box", "/info/../..", "/tmp/box/"},
        RootCase{"/tmp/box", "/sys/bus/../bus/./usb//devices/", "/tmp/box/sys/bus/usb/devices/"},
        RootCase{"/tmp/box", "/", "/tmp/box/"}, RootCase{"", "/../etc/hostname", "/../etc/hostname"}));

TEST(FileSystemRootEnv, ReadFromTheEnvironmentAndMarksTheSimulatedBox) {
  char dir[] = "/tmp/vym-root-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv(kRootEnvVariable, dir, 1);
  initFileSystemRoot();
  unsetenv(kRootEnvVariable);
  EXPECT_EQ(fileSystemRoot(), dir);
  EXPECT_FALSE(isSimulatedBox());

  std::string simDir = std::string(dir) + "/sim";
  ASSERT_EQ(mkdir(simDir.c_str(), 0700), 0);
  int fd = open(appPath("/sim/box").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(isSimulatedBox());

  unlink(appPath("/sim/box").c_str());
  rmdir(simDir.c_str());
  rmdir(dir);
  setFileSystemRoot("");
  EXPECT_FALSE(isSimulatedBox());
}

} // namespace
