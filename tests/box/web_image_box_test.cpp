// The web image through the real mount seam: host loop devices, bind mounts
// and tmpfs. Needs root; every test runs in a private mount namespace of its
// own, so nothing it mounts is seen outside it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <memory>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/temp_root.h"
#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/platform/mounter.h"

using namespace vym::files;
using namespace vym::platform;
using namespace vym::sim;

namespace {

std::string readAll(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr)
    return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  fclose(f);
  return text;
}

bool mountedAt(const std::string &dir) {
  return readAll("/proc/self/mountinfo").find(" " + dir + " ") != std::string::npos;
}

// Waits (bounded) until no loop device is backed below dir: a self-clearing
// device goes when the kernel has released its last user.
bool waitNoLoopsBelow(const std::string &dir) {
  for (int i = 0; i < 100; ++i) {
    if (loopsBackedBelow(dir).empty())
      return true;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

class WebImageBox : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    root = std::make_unique<TempRoot>();
    root->makeDir("/romfs");
    root->makeDir("/tmp");
    root->makeDir("/flash");
    image = readAll(VYM_WEB_IMAGE);
    ASSERT_GT(image.size(), 1000u);
    resetWebImageForTesting();
  }
  void TearDown() override {
    setMounter(nullptr);
    resetWebImageForTesting();
    if (root) {
      EXPECT_TRUE(waitNoLoopsBelow(root->path())) << "a loop device is still attached";
    }
  }

  std::unique_ptr<TempRoot> root;
  std::string image;
};

TEST_F(WebImageBox, AGoodImageIsServedFromRomfsThroughAHostLoopDevice) {
  SimMounter sim(SimMounter::Loops::Host, SimMounter::Mounts::Bind);
  setMounter(&sim);
  root->write("/flash/vym.cramfs", image);
  ASSERT_EQ(mountImage(), 1);
  std::string device = sim.hostDevice("/dev/loop0");
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(readAll("/sys/block/" + device.substr(5) + "/loop/backing_file"),
            root->host("/flash/vym.cramfs") + "\n");
  EXPECT_TRUE(mountedAt(root->host("/romfs")));
  EXPECT_EQ(readAll(root->host("/romfs/usb.ids")), readAll(VYM_SOURCE_DIR "/content/usb.ids"));
  int fd = open(root->host("/romfs/new").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EROFS);
  unmountImage();
  EXPECT_FALSE(mountedAt(root->host("/romfs")));
  EXPECT_TRUE(loopsBackedBelow(root->path()).empty());
  EXPECT_EQ(readAll(root->host("/romfs/usb.ids")), "");
}

TEST_F(WebImageBox, ACorruptImageIsRefusedAndDetached) {
  SimMounter sim(SimMounter::Loops::Host, SimMounter::Mounts::Bind);
  setMounter(&sim);
  std::string corrupt = image;
  corrupt[corrupt.size() / 2] ^= 0x55; // a file's data no longer matches its CRC
  root->write("/flash/vym.cramfs", corrupt);
  EXPECT_EQ(mountImage(), 0);
  EXPECT_TRUE(loopsBackedBelow(root->path()).empty());
  EXPECT_FALSE(mountedAt(root->host("/romfs")));
  root->write("/flash/vym.cramfs", "not an image at all");
  EXPECT_EQ(mountImage(), 0);
  EXPECT_TRUE(loopsBackedBelow(root->path()).empty());
  // The pending image is installed by the next try and mounts.
  root->write("/tmp/tmp.cramfs", image);
  EXPECT_EQ(mountImage(), 1);
  EXPECT_EQ(webImageLoopDevice(), "/dev/loop2");
  EXPECT_EQ(readAll(root->host("/tmp/tmp.cramfs")), "");
  EXPECT_EQ(readAll(root->host("/flash/vym.cramfs")), image);
  unmountImage();
}

// A daemon that dies with its image mounted leaves no loop device behind.
TEST_F(WebImageBox, AKilledProcessLeavesNothingAttached) {
  root->write("/flash/vym.cramfs", image);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SimMounter sim(SimMounter::Loops::Host, SimMounter::Mounts::Bind);
    setMounter(&sim);
    char ok = mountImage() == 1 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1)
      _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, '1');
  EXPECT_FALSE(loopsBackedBelow(root->path()).empty());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(waitNoLoopsBelow(root->path()));
}

// The appliance's own mounter on a host kernel without cramfs: the mount fails
// as a bad image would, and the loop device is detached again.
TEST_F(WebImageBox, TheRealMounterDetachesWhenTheMountFails) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  ASSERT_GE(control, 0);
  int free = ioctl(control, LOOP_CTL_GET_FREE);
  close(control);
  ASSERT_GE(free, 0);
  root->makeDir("/dev");
  ASSERT_EQ(mknod(root->host("/dev/loop0").c_str(), S_IFBLK | 0600, makedev(7, free)), 0);
  root->write("/flash/vym.cramfs", image);
  LinuxMounter real;
  setMounter(&real);
  bool hostHasCramfs = readAll("/proc/filesystems").find("\tcramfs\n") != std::string::npos;
  int mounted = mountImage();
  if (hostHasCramfs) {
    EXPECT_EQ(mounted, 1);
    unmountImage();
  } else {
    EXPECT_EQ(mounted, 0);
  }
  EXPECT_TRUE(waitNoLoopsBelow(root->path()));
}

// A flash without room for two images: the pending image is copied in place.
TEST_F(WebImageBox, AFullFlashInstallsInPlace) {
  size_t kib = image.size() * 3 / 2 / 1024 + 8;
  std::string options = "size=" + std::to_string(kib) + "k";
  ASSERT_EQ(mount("tmpfs", root->host("/flash").c_str(), "tmpfs", 0, options.c_str()), 0);
  std::string old = image;
  old[100] ^= 1;
  root->write("/flash/vym.cramfs", old);
  root->write("/tmp/tmp.cramfs", image);
  EXPECT_EQ(installPendingWebImage(), 1);
  EXPECT_EQ(readAll(root->host("/flash/vym.cramfs")), image);
  EXPECT_EQ(readAll(root->host("/tmp/tmp.cramfs")), "");
  umount2(root->host("/flash").c_str(), MNT_DETACH);
}

} // namespace
