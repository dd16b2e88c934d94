#include "vevevadezi/vym/web/pages/login_guard.h"

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::web {

LoginGuard::LoginGuard(Clock clock) : clock_(clock != nullptr ? clock : runtime::tickCount) {}

LoginGuard::Record *LoginGuard::findLocked(const std::string &address, int64_t now) {
  for (Record &r : records_) {
    if (r.failures > 0 && now - r.lastFailure > kForgetTicks) {
      r = Record{};
    }
  }
  for (Record &r : records_) {
    if (r.failures > 0 && r.address == address) {
      return &r;
    }
  }
  return nullptr;
}

int64_t LoginGuard::delayTicks(int failures) const {
  if (failures <= kFreeFailures) {
    return 0;
  }
  int64_t seconds = 1;
  for (int i = kFreeFailures; i < failures && seconds < kMaxDelaySeconds; ++i) {
    seconds *= 2;
  }
  return runtime::secondsToTicks(seconds < kMaxDelaySeconds ? seconds : kMaxDelaySeconds);
}

int LoginGuard::waitSeconds(const std::string &address) {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t now = clock_();
  const Record *r = findLocked(address, now);
  if (r == nullptr) {
    return 0;
  }
  int64_t left = r->lastFailure + delayTicks(r->failures) - now;
  return left > 0 ? static_cast<int>((left + runtime::kTicksPerSecond - 1) / runtime::kTicksPerSecond) : 0;
}

void LoginGuard::failed(const std::string &address) {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t now = clock_();
  Record *r = findLocked(address, now);
  if (r == nullptr) {
    // A free record, else the one whose last failure is oldest.
    r = &records_[0];
    for (Record &candidate : records_) {
      if (candidate.failures == 0) {
        r = &candidate;
        break;
      }
      if (candidate.lastFailure < r->lastFailure) {
        r = &candidate;
      }
    }
    *r = Record{address, 0, now};
  }
  ++r->failures;
  r->lastFailure = now;
}

void LoginGuard::succeeded(const std::string &address) {
  std::lock_guard<std::mutex> hold(lock_);
  Record *r = findLocked(address, clock_());
  if (r != nullptr) {
    *r = Record{};
  }
}

LoginGuard &loginGuard() {
  static LoginGuard guard;
  return guard;
}

} // namespace vym::web
