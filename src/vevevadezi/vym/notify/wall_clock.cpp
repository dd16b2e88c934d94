/*
 * Returns the time from an installed source when one is set, otherwise from time(nullptr).
 */
#include "vevevadezi/vym/notify/wall_clock.h"

#include <atomic>

namespace vym::notify {

namespace {
std::atomic<WallClockSource> source{nullptr};
} // namespace

time_t wallClockNow() {
  WallClockSource s = source.load();
  return s != nullptr ? s() : time(nullptr);
}

void setWallClockSource(WallClockSource s) {
  source.store(s);
}

} // namespace vym::notify
