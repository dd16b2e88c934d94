// A tick clock that a test sets by hand: install fakeTickSource with
// runtime::resetTickClockForTesting and store the time in fakeTicks.
#pragma once

#include <atomic>
#include <stdint.h>

inline std::atomic<int64_t> fakeTicks{0};

inline int64_t fakeTickSource() {
  return fakeTicks.load();
}
