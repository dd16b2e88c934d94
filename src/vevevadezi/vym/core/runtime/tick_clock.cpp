#include "vevevadezi/vym/core/runtime/tick_clock.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <time.h>

namespace vym::runtime {

namespace {
constexpr int64_t kUnset = INT64_MIN;

std::atomic<TickCounterReader> deviceReader{nullptr};
std::atomic<TickFallbackSource> fallbackSource{&monotonicTicks};
std::atomic<bool> onFallback{false};
std::atomic<int64_t> zeroPoint{kUnset};
std::atomic<int64_t> lastValue{0};
std::mutex switchLock;

int64_t sinceZero(int64_t reading) {
  int64_t zero = zeroPoint.load();
  if (zero == kUnset) {
    // The first reading anywhere in the process becomes the zero point.
    if (zeroPoint.compare_exchange_strong(zero, reading))
      zero = reading;
  }
  int64_t value = reading - zero;
  lastValue.store(value);
  return value;
}

// Moves the zero point so that the fallback source continues the count where
// the device counter left it.
void switchToFallback() {
  std::lock_guard<std::mutex> guard(switchLock);
  if (onFallback.load())
    return;
  int64_t now = fallbackSource.load()();
  if (zeroPoint.load() != kUnset)
    zeroPoint.store(now - lastValue.load());
  onFallback.store(true);
}
} // namespace

int64_t monotonicTicks() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return secondsToTicks(now.tv_sec) + now.tv_nsec / (1000000000 / kTicksPerSecond);
}

int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int pollTimeoutUntil(int64_t deadlineMs) {
  if (deadlineMs < 0)
    return -1;
  int64_t left = deadlineMs - monotonicMs();
  if (left <= 0)
    return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int64_t msDeadlineAfterTicks(int64_t ticks) {
  return ticks >= 0 ? monotonicMs() + ticksToMs(ticks) : -1;
}

int64_t tickCount() {
  if (!onFallback.load()) {
    TickCounterReader reader = deviceReader.load();
    int64_t reading = 0;
    if (reader != nullptr && reader(&reading))
      return sinceZero(reading);
    switchToFallback();
  }
  return sinceZero(fallbackSource.load()());
}

int64_t uptimeTicks() {
  return tickCount();
}

int64_t tickCountSignalSafe() {
  int64_t zero = zeroPoint.load();
  if (!onFallback.load() || zero == kUnset)
    return lastValue.load();
  return fallbackSource.load()() - zero;
}

void setTickCounterReader(TickCounterReader reader) {
  deviceReader.store(reader);
}

void setTickFallbackSource(TickFallbackSource source) {
  fallbackSource.store(source != nullptr ? source : &monotonicTicks);
}

void resetTickClockForTesting(TickCounterReader reader, TickFallbackSource fallback) {
  deviceReader.store(reader);
  fallbackSource.store(fallback ? fallback : &monotonicTicks);
  onFallback.store(false);
  zeroPoint.store(kUnset);
  lastValue.store(0);
}

} // namespace vym::runtime
