// A wall clock for tests: a fixed time of day that only set() and the test
// move, with every step recorded. Installed behind the seam for the life of
// the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <vector>

#include "vevevadezi/vym/platform/wall_clock.h"

class FakeWallClock : public vym::platform::WallClock {
public:
  explicit FakeWallClock(int64_t seconds = 1700000000) : seconds_(seconds) {
    vym::platform::setWallClock(this);
  }
  ~FakeWallClock() override { vym::platform::setWallClock(nullptr); }

  int now(struct timespec *out) override {
    std::lock_guard<std::mutex> guard(lock_);
    out->tv_sec = static_cast<time_t>(seconds_);
    out->tv_nsec = 0;
    return 0;
  }
  int set(const struct timeval &value) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (refuse_) {
      errno = EPERM;
      return -1;
    }
    steps_.push_back(value);
    seconds_ = static_cast<int64_t>(value.tv_sec);
    changed_.notify_all();
    return 0;
  }

  void setSeconds(int64_t seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    seconds_ = seconds;
  }
  // Makes set() fail with EPERM, as settimeofday does without the right.
  void refuseSteps(bool refuse) {
    std::lock_guard<std::mutex> guard(lock_);
    refuse_ = refuse;
  }
  // Waits until at least n steps were taken; false on time-out.
  bool waitForSteps(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return steps_.size() >= n; });
  }
  std::vector<struct timeval> steps() const {
    std::lock_guard<std::mutex> guard(lock_);
    return steps_;
  }

private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int64_t seconds_;
  bool refuse_ = false;
  std::vector<struct timeval> steps_;
};
