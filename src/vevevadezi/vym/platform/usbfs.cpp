#include "vevevadezi/vym/usbsrv/usbfs.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class KernelUsbFs : public UsbFs {
public:
  int open(const char *path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
  ssize_t read(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
  off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
};

KernelUsbFs kernel;
std::atomic<UsbFs *> current{nullptr};

} // namespace

UsbFs &kernelUsbFs() {
  return kernel;
}

UsbFs &usbFs() {
  UsbFs *fs = current.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : kernel;
}

void setUsbFs(UsbFs *fs) {
  current.store(fs, std::memory_order_release);
}
