// The GPIO driver seam: open, ioctl and close on the board's driver nodes
// "/dev/gpio" and "/dev/button".
//
// On the appliance these are the system calls on the device nodes (paths go
// through appPath), with the driver's request numbers; some requests carry
// their value in the argument itself, others a pointer to a record. On a host
// without the board the simulator (src/vevevadezi/sim/) answers them from a
// model of the board. FUSE cannot carry these requests (by-value and
// mis-encoded ones), so the simulation sits above the system call. Results
// follow the system calls: -1 with errno set on failure.
#pragma once

namespace vym::platform {

class GpioDriver {
public:
  virtual ~GpioDriver() = default;
  // path is an appliance path ("/dev/gpio").
  virtual int open(const char *path, int flags) = 0;
  // arg is passed to the driver as it is given.
  virtual int ioctl(int fd, unsigned long request, long arg) = 0;
  virtual int close(int fd) = 0;
};

// The seam in use: the kernel's unless the simulator replaced it.
GpioDriver &gpioDriver();
// Replaces the seam (null: back to the kernel's). Set once at start-up before
// the device opens, or by tests.
void setGpioDriver(GpioDriver *driver);

} // namespace vym::platform
