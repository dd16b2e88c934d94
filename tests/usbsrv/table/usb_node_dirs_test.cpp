// The node directories and nodes get mode 0777 whatever the process umask, and
// preparing them leaves the umask as it was.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/temp_root.h"
#include "support/usb_table_fixture.h"

using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// Sets a umask for the test and restores the old one.
class UmaskGuard {
public:
  // umask returns the mask it replaces, so one call both installs the test mask and saves the old
  // one, which the destructor puts back when the guard leaves scope.
  explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
  ~UmaskGuard() { umask(old_); }

private:
  mode_t old_;
};

// The umask can only be read by setting it, so it is set to 0 and the returned value is set
// straight back; the process mask is the same afterwards.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST_F(UsbTableTest, NodeDirectoriesAndNodesGetTheirModeWhateverTheUmask) {
  // Under 077 a plain mkdir or mknod would drop every group and other bit, so a mode of 0777 below
  // shows the mode is set past the umask.
  UmaskGuard mask(077);
  ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
  ASSERT_EQ(prepareUsbDevDirs(), 1);
  EXPECT_EQ(currentUmask(), 077u) << "the process umask is left alone";
  EXPECT_EQ(permissionsOf(root + "/dev/bus"), 0777u);
  EXPECT_EQ(permissionsOf(root + "/dev/bus/usb"), 0777u);
  EXPECT_EQ(prepareUsbDevDirs(), 1) << "existing directories are fine";

  UsbSysfsRecord record;
  record.busNumber = 2;
  record.deviceNumber = 5;
  record.devMajor = 189;
  record.devMinor = 132;
  int made = makeDeviceNode(record);
  EXPECT_EQ(permissionsOf(root + "/dev/bus/usb/002"), 0777u);
  // The bus directory 002 is made even without root, which is why its mode is checked before the
  // skip; only mknod itself fails, and makeDeviceNode then returns 0.
  if (geteuid() != 0) {
    EXPECT_EQ(made, 0) << "mknod needs root";
    GTEST_SKIP() << "the node itself needs root";
  }
  ASSERT_EQ(made, 1);
  std::string node = root + "/dev/bus/usb/002/005";
  struct stat st;
  ASSERT_EQ(stat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(st.st_rdev, makedev(189, 132));
  EXPECT_EQ(currentUmask(), 077u);
  EXPECT_EQ(makeDeviceNode(record), 1) << "an existing node is fine";
}

} // namespace
