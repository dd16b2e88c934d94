#include "vevevadezi/vym/core/gpio_driver.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vevevadezi/vym/core/paths.h"

namespace {
class KernelGpioDriver : public GpioDriver {
public:
  int open(const char *path, int flags) override { return ::open(appPath(path).c_str(), flags | O_CLOEXEC); }
  int ioctl(int fd, unsigned long request, long arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
};

KernelGpioDriver kernelDriver;
std::atomic<GpioDriver *> current{&kernelDriver};
} // namespace

GpioDriver &gpioDriver() {
  return *current.load();
}

void setGpioDriver(GpioDriver *driver) {
  current.store(driver != nullptr ? driver : &kernelDriver);
}

GpioDriver &kernelGpioDriver() {
  return kernelDriver;
}
