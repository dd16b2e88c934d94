// The wall-clock seam: the time of day and the step that sets it.
//
// On the appliance these are clock_gettime(CLOCK_REALTIME) and settimeofday.
// The simulated box (src/vevevadezi/sim/) must never move the host's clock, so
// its twin records every step and shows the time of day moved by the last one.
// Results follow the system calls: 0, or -1 with errno set.
//
// Waits and time-outs never use this clock (they count ticks); it only tells
// the time of day, for dates in mails, logs and pages.
#pragma once

#include <sys/time.h>
#include <time.h>

namespace vym::platform {

class WallClock {
public:
  virtual ~WallClock() = default;
  // The time of day in seconds and nanoseconds since 1970 (UTC).
  virtual int now(struct timespec *out) = 0;
  // Steps the time of day to `value` (UTC).
  virtual int set(const struct timeval &value) = 0;
};

// The seam in use: the kernel's unless the simulator or a test replaced it.
WallClock &wallClock();
// Replaces the seam (null: back to the kernel's). Set once at start-up, or by
// tests.
void setWallClock(WallClock *clock);
// The kernel's implementation.
WallClock &kernelWallClock();

} // namespace vym::platform
