// The simulated wall clock: the host's clock is never set. Every step is
// recorded, and the box's time of day is the host's moved by the last step,
// so the daemon sees the time it set.
//
// Control-channel commands (registered by installSimulatedWallClock):
//   wall-clock   "now=<seconds> steps=<count> last=<seconds>.<microseconds>
//                zone=<TZ text>": the box's time of day, the steps taken so far
//                and the last one ("last=-" before any), the daemon's zone
//   local-time   "<YYYY-MM-DD HH:MM:SS> <+hhmm> <zone name>": the box's time
//                of day in the daemon's zone
#pragma once

#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/platform/wall_clock.h"

namespace vym::sim {

class SimWallClock : public platform::WallClock {
public:
  int now(struct timespec *out) override;
  int set(const struct timeval &value) override;

  // The steps taken, oldest first.
  std::vector<struct timeval> steps() const;
  // Moves the clock to a time of a test's choosing; not a step of the daemon's.
  void jumpTo(int64_t seconds);

private:
  mutable std::mutex lock_;
  int64_t offsetNs_ = 0; // set value minus host time at the last step
  std::vector<struct timeval> steps_;
};

// The process-wide simulated clock (made on first use, never destroyed).
SimWallClock &simWallClock();

// Installs the simulated clock behind the seam and adds its commands; false
// when a command could not be added.
bool installSimulatedWallClock();

} // namespace vym::sim
