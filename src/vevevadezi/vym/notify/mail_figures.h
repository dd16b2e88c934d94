// What the e-mail settings page shows of the mail client: the statistics and
// status texts of both directions (mail/mail_status.h), and when the Notify
// task polls the mailbox next.
#pragma once

#include <atomic>
#include <stdint.h>

#include "vevevadezi/vym/notify/mail/mail_status.h"

namespace vym::notify {

// Uptime second of the next mailbox poll planned by the running Notify task;
// 0 when the poll is due at once or no task runs.
extern std::atomic<int64_t> nextMailboxPoll;

// Seconds until the next mailbox poll, rounded, never below 0.
int64_t secondsToNextPoll();

} // namespace vym::notify
