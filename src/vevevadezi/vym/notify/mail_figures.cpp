#include "vevevadezi/vym/notify/mail_figures.h"

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::notify {

std::atomic<int64_t> nextMailboxPoll{0};

int64_t secondsToNextPoll() {
  // The plan is kept in uptime seconds; the clock runs in 1/100 s.
  int64_t leftTicks = nextMailboxPoll.load() * 100 - runtime::uptimeTicks();
  return leftTicks > 0 ? (leftTicks + 50) / 100 : 0;
}

} // namespace vym::notify
