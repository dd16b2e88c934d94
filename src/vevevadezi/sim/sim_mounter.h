// The simulated side of the mount seam (platform/mounter.h), for hosts whose
// kernel has no cramfs.
//
// attachLoop either takes a free loop device of the host (LOOP_CTL_GET_FREE)
// and attaches the image to it as the appliance would, with the image path as
// its name, or lets the image file itself stand for the device. A host device
// is set to clear itself when its last user closes it, and the simulator keeps
// it open, so a process that ends in any way leaves nothing attached. The
// daemon's mounter (simMounter) uses the image file: loop devices are the
// host's, shared by every box, and a box leaves the host as it was; the tests
// of the seam itself use host devices.
//
// mountReadOnly of "cramfs" checks and extracts the device with fsck.cramfs
// into a directory below the root and binds it read-only on the mount point. A
// bad image fails fsck like a kernel mount fails (EINVAL) and leaves nothing.
// Where no bind mount is possible, the extracted tree is moved into the
// (empty) mount point and made read-only instead. Other types: ENODEV.
//
// The bind lives in the mount namespace the daemon runs in: the box starts the
// daemon in one of its own, so it never shows on the host and goes with the
// daemon.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "vevevadezi/vym/platform/mounter.h"

namespace vym::sim {

class SimMounter : public platform::Mounter {
public:
  enum class Loops { Auto, Host, ImageFile };
  enum class Mounts { Auto, Bind, Move };
  explicit SimMounter(Loops loops = Loops::Auto, Mounts mounts = Mounts::Auto);
  ~SimMounter() override;

  int attachLoop(const char *loopDevice, const char *image) override;
  int detachLoop(const char *loopDevice) override;
  int mountReadOnly(const char *device, const char *dir, const char *type) override;
  int unmount(const char *dir) override;
  // "vfat": the host kernel has none, so fusefat mounts the card's device
  // (an image file or a read-only loop device). A read-write mount of a
  // device that refuses writing fails with EROFS, as the kernel's does.
  // Other types: ENODEV.
  int mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                      const char *data) override;
  // umount2 of the FUSE mount (it is a mount of the kernel's).
  int unmountWith(const char *dir, int flags) override;

  // The host device behind a simulated loop device ("" for none or an image
  // file), for tests.
  std::string hostDevice(const char *loopDevice);

private:
  struct Loop {
    std::string hostDevice; // "/dev/loopN" of the host, or "" for the image file
    std::string image;      // resolved path
    int fd = -1;
  };
  struct Mount {
    std::string target;    // resolved mount point
    std::string extracted; // resolved extraction directory ("" once moved)
    bool bound = false;
  };

  Loops loops_;
  Mounts mounts_;
  std::mutex lock_;
  std::map<std::string, Loop> attached_;
  std::map<std::string, Mount> mounted_;
  int extractCounter_ = 0;
};

// The simulator's mounter for the daemon (one per process): the image file
// stands for the loop device; the tree is bound, or moved where binding fails.
SimMounter &simMounter();

// Runs fsck.cramfs --extract=<dir> on source; true when it passed. dir must
// not exist; a failed run leaves no dir.
bool extractCramfs(const std::string &source, const std::string &dir);
// Removes a tree (also one made read-only).
void removeTree(const std::string &path);

} // namespace vym::sim
