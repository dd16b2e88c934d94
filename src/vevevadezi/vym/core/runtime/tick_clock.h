// The tick clock: a signed 64-bit count of 1/100 s since its first reading.
//
// Every wait and time-out of the daemon is counted in these ticks. The source is
// the GPIO driver's free-running counter while it answers; the first reading that
// fails (also one taken before the device is open) switches the clock to the
// monotonic system clock for the rest of the process. The count continues from
// its last value across that switch, so no wait sees the clock jump.
#pragma once

#include <stdint.h>

// Reads the device counter in 1/100 s; false when the device cannot answer.
namespace vym::runtime {

// The rate of the tick clock, and the conversions every caller uses.
constexpr int64_t kTicksPerSecond = 100;
constexpr int64_t kMsPerTick = 1000 / kTicksPerSecond;

constexpr int64_t secondsToTicks(int64_t seconds) {
  return seconds * kTicksPerSecond;
}
// Whole seconds, the rest dropped.
constexpr int64_t ticksToSeconds(int64_t ticks) {
  return ticks / kTicksPerSecond;
}
constexpr int64_t ticksToMs(int64_t ticks) {
  return ticks * kMsPerTick;
}
// Rounded up, so that a wait given in milliseconds never ends early.
constexpr int64_t msToTicks(int64_t ms) {
  return (ms + kMsPerTick - 1) / kMsPerTick;
}

using TickCounterReader = bool (*)(int64_t *ticks);
// Reads the fallback source in 1/100 s.
using TickFallbackSource = int64_t (*)();

// Ticks since the zero point.
int64_t tickCount();
// The same value, for callers that think of it as uptime (the SNMP agent).
int64_t uptimeTicks();

// The clock's value without any lock or device request, for signal handlers:
// exact on the fallback source, else the last value handed out.
int64_t tickCountSignalSafe();

// The GPIO device registers its counter here when it opens. A clock that has
// already fallen back stays on the fallback source.
void setTickCounterReader(TickCounterReader reader);

// Replaces the fallback source (monotonicTicks until then): the simulated
// box's, which a test can move ahead. The new source must read what the old
// one reads at the moment it is installed, so that no wait sees a jump.
void setTickFallbackSource(TickFallbackSource source);

// CLOCK_MONOTONIC in 1/100 s: 64-bit, never wraps, async-signal-safe.
int64_t monotonicTicks();

// CLOCK_MONOTONIC in milliseconds, for the deadlines of poll() waits.
int64_t monotonicMs();
// poll()'s time-out left until a monotonicMs() deadline: 0 once it passed,
// -1 (no limit) for a negative deadline.
int pollTimeoutUntil(int64_t deadlineMs);
// The monotonicMs() deadline a number of ticks from now; -1 (none) for
// negative ticks.
int64_t msDeadlineAfterTicks(int64_t ticks);

// Tests only: starts a fresh clock on the given sources (null fallback means
// monotonicTicks). Not for use while other threads read the clock.
void resetTickClockForTesting(TickCounterReader reader, TickFallbackSource fallback);

} // namespace vym::runtime
