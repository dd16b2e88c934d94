/*
 * Implements the usbfs seam with plain system calls, adding O_CLOEXEC to every open. It also
 * provides releaseDescriptor, which lays one shared /dev/null descriptor over a number instead of
 * closing it.
 */
#include "vevevadezi/vym/platform/usbfs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {

// One read-write descriptor of /dev/null, opened on first use.
int deadDescriptor() {
  // A function-local static is opened once, even under concurrent first calls. If that open fails,
  // -1 is kept and every release fails.
  static int dead = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  return dead;
}

class KernelUsbFs : public UsbFs {
public:
  int open(const char *path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
  ssize_t read(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
  off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int release(int fd) override { return releaseDescriptor(fd); }
};

KernelUsbFs kernel;
Seam<UsbFs> usbFsSeam(kernel);

} // namespace

int releaseDescriptor(int fd) {
  int dead = deadDescriptor();
  if (dead < 0)
    return -1;
  // dup3 closes fd's old file and makes fd a copy of dead in one step; success means getting fd
  // back.
  return ::dup3(dead, fd, O_CLOEXEC) == fd ? 0 : -1;
}

UsbFs &usbFs() {
  return usbFsSeam.get();
}

void setUsbFs(UsbFs *fs) {
  usbFsSeam.install(fs);
}

} // namespace vym::platform
