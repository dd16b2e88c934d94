// The simulated mounter without root: the image file stands for the loop
// device and the extracted tree is moved into the mount point.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_root.h"
#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/vym/core/files/web_image.h"

using namespace vym::files;
using namespace vym::platform;
using namespace vym::sim;

namespace {

// Makes a cramfs image of a small tree at the appliance path.
void makeImage(const TempRoot &root, const char *image) {
  root.write("/build/index.html", "<html>hello</html>\n");
  root.write("/build/locale/de/LC_MESSAGES/vym.mo", "catalogue");
  std::string imagePath = image;
  root.makeDir(imagePath.substr(0, imagePath.rfind('/')).c_str());
  std::string cmd = "mkfs.cramfs " + root.host("/build") + " " + root.host(image) + " >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

class SimMounterTest : public ::testing::Test {
protected:
  void SetUp() override {
    root.makeDir("/romfs");
    root.makeDir("/tmp");
    setMounter(&mounter);
    resetWebImageForTesting();
  }
  void TearDown() override {
    setMounter(nullptr);
    resetWebImageForTesting();
  }
  TempRoot root;
  SimMounter mounter{SimMounter::Loops::ImageFile, SimMounter::Mounts::Move};
};

TEST_F(SimMounterTest, AGoodImageIsServedReadOnlyFromRomfs) {
  makeImage(root, "/flash/vym.cramfs");
  ASSERT_EQ(mountImage(), 1);
  EXPECT_EQ(root.read("/romfs/index.html"), "<html>hello</html>\n");
  EXPECT_EQ(root.read("/romfs/locale/de/LC_MESSAGES/vym.mo"), "catalogue");
  struct stat st;
  ASSERT_EQ(stat(root.host("/romfs/index.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
  EXPECT_EQ(mountImage(), 0) << "already mounted";
  unmountImage();
  EXPECT_EQ(root.read("/romfs/index.html"), "<missing>");
  ASSERT_EQ(stat(root.host("/romfs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(mountImage(), 1);
  EXPECT_EQ(webImageLoopDevice(), "/dev/loop2");
  unmountImage();
}

TEST_F(SimMounterTest, ACorruptImageIsRefusedAndLeavesNothing) {
  makeImage(root, "/tmp/good.cramfs");
  std::string good = root.read("/tmp/good.cramfs");
  root.write("/flash/vym.cramfs", good.substr(0, good.size() / 2));
  EXPECT_EQ(mountImage(), 0);
  EXPECT_EQ(mounter.detachLoop("/dev/loop0"), ENXIO) << "detached after the failed mount";
  EXPECT_EQ(root.read("/romfs/index.html"), "<missing>");
  // No extraction directory is left behind.
  std::string leftovers = "ls -A " + root.host("/tmp") + " | grep -c romfs-extract";
  EXPECT_NE(system(leftovers.c_str()), 0);
  // A pending good image repairs it.
  root.write("/tmp/tmp.cramfs", good);
  EXPECT_EQ(mountImage(), 1);
  EXPECT_EQ(root.read("/romfs/index.html"), "<html>hello</html>\n");
  EXPECT_EQ(root.read("/tmp/tmp.cramfs"), "<missing>");
  unmountImage();
}

TEST_F(SimMounterTest, OnlyCramfsOfAnAttachedDevice) {
  makeImage(root, "/flash/vym.cramfs");
  EXPECT_EQ(mounter.mountReadOnly("/dev/loop0", "/romfs", "cramfs"), ENOTBLK);
  ASSERT_EQ(mounter.attachLoop("/dev/loop0", "/flash/vym.cramfs"), 0);
  EXPECT_EQ(mounter.attachLoop("/dev/loop0", "/flash/vym.cramfs"), EBUSY);
  EXPECT_EQ(mounter.mountReadOnly("/dev/loop0", "/romfs", "vfat"), ENODEV);
  EXPECT_EQ(mounter.unmount("/romfs"), EINVAL);
  EXPECT_EQ(mounter.detachLoop("/dev/loop0"), 0);
  EXPECT_EQ(mounter.attachLoop("/dev/loop1", "/flash/missing.cramfs"), ENOENT);
}

} // namespace
