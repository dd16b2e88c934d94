// The usbfs seam: the system calls the USB device server makes on a device's
// usbfs node ("/dev/bus/usb/BBB/DDD").
//
// On the appliance these are the kernel's open, ioctl, read, lseek and close.
// On a host without the devices the simulator (src/vevevadezi/sim/) answers
// them from device models, with the same request numbers and records of
// <linux/usbdevice_fs.h>. The descriptor open() returns is pollable in both: the
// node reports writability while completed requests wait to be reaped.
// Results and errno follow the system calls: -1 with errno set on failure.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

namespace vym::platform {

// The appliance kernel's own request beside those of <linux/usbdevice_fs.h>:
// gives the device back for its next owner. Other kernels answer ENOTTY.
constexpr unsigned long kUsbFsPlatformRelease = _IO('U', 30);

class UsbFs {
public:
  virtual ~UsbFs() = default;
  virtual int open(const char *path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
  virtual ssize_t read(int fd, void *buf, size_t count) = 0;
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  // Lets go of the node's file behind fd while keeping the number: a dead
  // descriptor (/dev/null) is put over it with dup2, so the kernel drops the
  // file's claims and transfers and epoll forgets it, but the number cannot be
  // reused until its owner closes it. 0, or -1 with errno.
  virtual int release(int fd) = 0;
};

// The seam in use: the kernel's unless the simulator replaced it.
UsbFs &usbFs();
// Replaces the seam (null: back to the kernel's). Called once at start-up,
// before any thread uses a node, or by tests.
void setUsbFs(UsbFs *fs);
// Puts a dead descriptor over fd (dup2 of /dev/null); for implementations of
// UsbFs::release. 0, or -1 with errno.
int releaseDescriptor(int fd);

} // namespace vym::platform
