#include "vevevadezi/sim/sim_wall_clock.h"

#include <errno.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/vym/core/runtime/local_time.h"

namespace vym::sim {

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
// The recorded steps are kept to this many (the latest ones).
constexpr size_t kMaxSteps = 1000;

int64_t hostNs() {
  struct timespec host;
  platform::kernelWallClock().now(&host);
  return static_cast<int64_t>(host.tv_sec) * kNsPerSecond + host.tv_nsec;
}

// "wall-clock [SECONDS]": the box time, its steps and zone; with seconds
// since 1970 the box time moves there first.
std::string wallClockCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long seconds = 0;
  if (w.size() > 1 || (w.size() == 1 && (!parseSimNumber(w[0], &seconds) || seconds < 0)))
    return "error: usage: wall-clock [SECONDS]";
  if (w.size() == 1)
    simWallClock().jumpTo(seconds);
  struct timespec now;
  simWallClock().now(&now);
  std::vector<struct timeval> steps = simWallClock().steps();
  char last[48] = "-";
  if (!steps.empty())
    snprintf(last, sizeof last, "%lld.%06ld", static_cast<long long>(steps.back().tv_sec),
             static_cast<long>(steps.back().tv_usec));
  return "now=" + std::to_string(static_cast<long long>(now.tv_sec)) +
         " steps=" + std::to_string(steps.size()) + " last=" + last + " zone=" + runtime::localTimeZone();
}

std::string localTimeCommand(const std::string &args) {
  if (!args.empty())
    return "error: local-time takes no arguments";
  char text[96];
  if (runtime::formatLocalTime(runtime::wallClockSeconds(), "%Y-%m-%d %H:%M:%S %z %Z", text, sizeof text) ==
      0)
    return "error: no local time";
  return text;
}
} // namespace

int SimWallClock::now(struct timespec *out) {
  if (out == nullptr) {
    errno = EFAULT;
    return -1;
  }
  int64_t offset;
  {
    std::lock_guard<std::mutex> guard(lock_);
    offset = offsetNs_;
  }
  int64_t ns = hostNs() + offset;
  int64_t seconds = ns / kNsPerSecond - (ns % kNsPerSecond < 0 ? 1 : 0);
  out->tv_sec = static_cast<time_t>(seconds);
  out->tv_nsec = static_cast<long>(ns - seconds * kNsPerSecond);
  return 0;
}

int SimWallClock::set(const struct timeval &value) {
  if (value.tv_usec < 0 || value.tv_usec >= 1000000) {
    errno = EINVAL;
    return -1;
  }
  int64_t target =
      static_cast<int64_t>(value.tv_sec) * kNsPerSecond + static_cast<int64_t>(value.tv_usec) * 1000;
  std::lock_guard<std::mutex> guard(lock_);
  offsetNs_ = target - hostNs();
  if (steps_.size() == kMaxSteps)
    steps_.erase(steps_.begin());
  steps_.push_back(value);
  return 0;
}

void SimWallClock::jumpTo(int64_t seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  offsetNs_ = seconds * kNsPerSecond - hostNs();
}

std::vector<struct timeval> SimWallClock::steps() const {
  std::lock_guard<std::mutex> guard(lock_);
  return steps_;
}

SimWallClock &simWallClock() {
  static SimWallClock *clock = new SimWallClock;
  return *clock;
}

bool installSimulatedWallClock() {
  platform::setWallClock(&simWallClock());
  bool ok = registerSimCommand("wall-clock", wallClockCommand);
  return registerSimCommand("local-time", localTimeCommand) && ok;
}

} // namespace vym::sim
