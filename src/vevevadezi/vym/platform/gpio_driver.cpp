#include "vevevadezi/vym/platform/gpio_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
class KernelGpioDriver : public GpioDriver {
public:
  int open(const char *path, int flags) override { return ::open(appPath(path).c_str(), flags | O_CLOEXEC); }
  int ioctl(int fd, unsigned long request, long arg) override { return ::ioctl(fd, request, arg); }
  int close(int fd) override { return ::close(fd); }
};

KernelGpioDriver kernelDriver;
Seam<GpioDriver> gpioDriverSeam(kernelDriver);
} // namespace

GpioDriver &gpioDriver() {
  return gpioDriverSeam.get();
}

void setGpioDriver(GpioDriver *driver) {
  gpioDriverSeam.install(driver);
}

} // namespace vym::platform
