// The log lines of failed mail sessions: each failure is logged once, and the
// same failure again only after kMailFailureRepeat ticks, so that a server
// that stays away cannot fill the log.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/runtime/repeat_limiter.h"

namespace vym::notify {

constexpr int64_t kMailFailureRepeat = 360000; // one hour

// What was logged last for one direction (SMTP or POP3): one failure code is
// remembered, a different one is logged at once.
struct MailFailureLog {
  runtime::RepeatLimiter limiter{kMailFailureRepeat, 1};
};

// True when the failure `code` is to be logged at tick `now` (and notes it).
// A code 0 (no error) forgets the last one: the next failure is logged.
bool takeMailFailure(MailFailureLog &log, int code, int64_t now);

// Logs a failed session of the protocol ("SMTP", "POP3") with its error
// code's text, within the limit above.
void logMailFailure(const char *protocol, int code);

} // namespace vym::notify
