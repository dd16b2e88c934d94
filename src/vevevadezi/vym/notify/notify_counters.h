// Notification mails per recipient (mailto_1, mailto_2) delivered or failed
// since the Notify task started; the notification settings page shows them
// with the trap counters (trap_sender.h).
#pragma once

#include <atomic>
#include <stdint.h>

namespace vym::notify {

extern std::atomic<uint32_t> mailsDelivered[2];
extern std::atomic<uint32_t> mailsFailed[2];

} // namespace vym::notify
