/*
 * Implements the mount seam with the kernel's loop-device ioctls, mount and umount2, passing every
 * path through appPath first so the simulated box's root applies. The seam starts on a static
 * LinuxMounter, and mounter() returns whichever implementation setMounter last installed. A loop
 * device can be mounted only after attachLoop has bound its image. Each method returns 0 or the
 * errno of the call that failed.
 */
#include "vevevadezi/vym/platform/mounter.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
// The static instance the seam falls back to; setMounter(nullptr) puts it back.
LinuxMounter linuxMounter;
Seam<Mounter> mounterSeam(linuxMounter);

// Closes fd and returns err unchanged, so an errno captured before the close survives even if the
// close changes errno.
int closeKeepingErrno(int fd, int err) {
  close(fd);
  return err;
}
} // namespace

int LinuxMounter::attachLoop(const char *loopDevice, const char *image) {
  int file = open(appPath(image).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return errno;
  int loop = open(appPath(loopDevice).c_str(), O_RDWR | O_CLOEXEC);
  if (loop < 0)
    return closeKeepingErrno(file, errno);
  // If binding fails, both descriptors are still open and both are closed, keeping the ioctl's
  // errno.
  if (ioctl(loop, LOOP_SET_FD, file) != 0) {
    int err = errno;
    close(file);
    return closeKeepingErrno(loop, err);
  }
  close(file); // the loop device holds the file now
  struct loop_info64 info;
  memset(&info, 0, sizeof info);
  info.lo_offset = 0;
  // Copies at most LO_NAME_SIZE - 1 bytes, and the memset has already zeroed the last byte, so a
  // long image path is cut but still terminated.
  strncpy(reinterpret_cast<char *>(info.lo_file_name), image, LO_NAME_SIZE - 1);
  if (ioctl(loop, LOOP_SET_STATUS64, &info) != 0) {
    int err = errno;
    // Unbinds the image again so a failed status request does not leave the device holding the
    // file.
    ioctl(loop, LOOP_CLR_FD, 0);
    return closeKeepingErrno(loop, err);
  }
  close(loop);
  return 0;
}

int LinuxMounter::detachLoop(const char *loopDevice) {
  int loop = open(appPath(loopDevice).c_str(), O_RDWR | O_CLOEXEC);
  if (loop < 0)
    return errno;
  // A device still in use (a lazily detached mount) is cleared by the kernel
  // when its last user goes.
  int rc = ioctl(loop, LOOP_CLR_FD, 0) == 0 ? 0 : errno;
  close(loop);
  return rc;
}

int LinuxMounter::mountReadOnly(const char *device, const char *dir, const char *type) {
  // Only the device and directory go through appPath; type is passed unchanged and no mount
  // options are given.
  return mount(appPath(device).c_str(), appPath(dir).c_str(), type, MS_RDONLY, nullptr) == 0 ? 0 : errno;
}

int LinuxMounter::unmount(const char *dir) {
  // MNT_DETACH removes the mount at once even while files below dir are still open.
  return umount2(appPath(dir).c_str(), MNT_DETACH) == 0 ? 0 : errno;
}

int LinuxMounter::mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                                  const char *data) {
  // MS_NOATIME is always set; for example, readOnly true gives MS_NOATIME | MS_RDONLY.
  unsigned long flags = MS_NOATIME | (readOnly ? MS_RDONLY : 0);
  return mount(appPath(device).c_str(), appPath(dir).c_str(), type, flags, data) == 0 ? 0 : errno;
}

int LinuxMounter::unmountWith(const char *dir, int flags) {
  // flags go to umount2 unchanged, so 0 gives a plain unmount that fails with EBUSY while dir is
  // in use.
  return umount2(appPath(dir).c_str(), flags) == 0 ? 0 : errno;
}

Mounter &mounter() {
  return mounterSeam.get();
}

void setMounter(Mounter *m) {
  mounterSeam.install(m);
}

} // namespace vym::platform
