/*
 * Implements the wall-clock seam with clock_gettime(CLOCK_REALTIME) and settimeofday;
 * kernelWallClock() returns the kernel object even after another is installed.
 */
#include "vevevadezi/vym/platform/wall_clock.h"

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
class KernelWallClock : public WallClock {
public:
  int now(struct timespec *out) override { return ::clock_gettime(CLOCK_REALTIME, out); }
  // A null timezone argument leaves the kernel's timezone as it is.
  int set(const struct timeval &value) override { return ::settimeofday(&value, nullptr); }
};

KernelWallClock kernelClock;
Seam<WallClock> wallClockSeam(kernelClock);
} // namespace

WallClock &wallClock() {
  return wallClockSeam.get();
}

void setWallClock(WallClock *clock) {
  wallClockSeam.install(clock);
}

WallClock &kernelWallClock() {
  return kernelClock;
}

} // namespace vym::platform
