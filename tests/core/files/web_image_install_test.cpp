/*
 * Tests how a pending web image upload replaces the installed one, and how mounting and unmounting
 * drive the mounter, whose calls the fake records in order.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_mounter.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/platform/mounter.h"

using namespace vym::files;
using namespace vym::platform;

namespace {

TEST(WebImageInstall, APendingImageReplacesTheInstalledOne) {
  TempRoot root;
  root.write("/flash/vym.cramfs", "old image");
  root.write("/flash/live.cramfs", "live");
  // installPendingWebImage returns 0 when there is nothing or only an empty file to install, 1
  // after a move, and -1 when the move fails.
  EXPECT_EQ(installPendingWebImage(), 0) << "nothing pending";
  root.write("/tmp/tmp.cramfs", "");
  EXPECT_EQ(installPendingWebImage(), 0) << "an empty upload is not an image";
  root.write("/tmp/tmp.cramfs", "new image");
  EXPECT_EQ(installPendingWebImage(), 1);
  EXPECT_EQ(root.read("/flash/vym.cramfs"), "new image");
  EXPECT_EQ(root.read("/tmp/tmp.cramfs"), "<missing>");
  EXPECT_EQ(root.read("/flash/live.cramfs"), "<missing>");
}

TEST(WebImageInstall, AFailedInstallKeepsBothImages) {
  TempRoot root;
  root.write("/flash/vym.cramfs", "old image");
  root.write("/tmp/tmp.cramfs", "new image");
  // The new file cannot take the installed one's place (here: a directory
  // stands there): the install fails, and nothing is lost.
  ASSERT_EQ(unlink(root.host("/flash/vym.cramfs").c_str()), 0);
  root.write("/flash/vym.cramfs/old", "old image");
  EXPECT_EQ(installPendingWebImage(), -1);
  EXPECT_EQ(root.read("/flash/vym.cramfs/old"), "old image");
  EXPECT_EQ(root.read("/tmp/tmp.cramfs"), "new image");
}

TEST(WebImageMount, LoopDevicesCountUpAndFailuresDetach) {
  TempRoot root;
  root.makeDir("/flash");
  FakeMounter fake;
  setMounter(&fake);
  resetWebImageForTesting();
  EXPECT_EQ(mountImage(), 1);
  EXPECT_EQ(fake.calls, "attach /dev/loop0 /flash/vym.cramfs; mount /dev/loop0 /romfs cramfs; ");
  fake.calls.clear();
  fake.mountResult = EINVAL;
  root.write("/tmp/tmp.cramfs", "pending");
  unmountImage();
  EXPECT_EQ(root.read("/flash/vym.cramfs"), "pending") << "unmount installs a pending image";
  EXPECT_EQ(mountImage(), 0);
  // Each mount takes the next loop device, so the second one uses loop1 after the unmount detached
  // loop0; its failing mount detaches loop1 again.
  EXPECT_EQ(fake.calls, "unmount /romfs; detach /dev/loop0; attach /dev/loop1 /flash/vym.cramfs; "
                        "mount /dev/loop1 /romfs cramfs; detach /dev/loop1; ");
  fake.calls.clear();
  fake.attachResult = ENOENT;
  EXPECT_EQ(mountImage(), 0);
  // When attach fails nothing is detached, yet the loop number still advanced, and that device is
  // what webImageLoopDevice reports.
  EXPECT_EQ(fake.calls, "attach /dev/loop2 /flash/vym.cramfs; ");
  EXPECT_EQ(webImageLoopDevice(), "/dev/loop2");
  setMounter(nullptr);
  resetWebImageForTesting();
}

} // namespace
