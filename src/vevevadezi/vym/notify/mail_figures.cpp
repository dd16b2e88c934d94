#include "vevevadezi/vym/notify/mail_figures.h"

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::notify {

std::atomic<int64_t> nextMailboxPoll{0};

int64_t secondsToNextPoll() {
  // The plan is kept in uptime seconds; the clock runs in 1/100 s.
  int64_t leftTicks = runtime::secondsToTicks(nextMailboxPoll.load()) - runtime::uptimeTicks();
  return leftTicks > 0 ? (leftTicks + runtime::kTicksPerSecond / 2) / runtime::kTicksPerSecond : 0;
}

} // namespace vym::notify
