/*
 * Limits how often a failed mail session is logged, with one limiter per protocol keyed by the
 * error code as text.
 */
#include "vevevadezi/vym/notify/mail/mail_failure_log.h"

#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

namespace vym::notify {

bool takeMailFailure(MailFailureLog &log, int code, int64_t now) {
  if (code == kMailNoError) {
    log.limiter.clear();
    return false;
  }
  return log.limiter.take(std::to_string(code), now);
}

void logMailFailure(const char *protocol, int code) {
  // Only the Notify task's thread sends and polls mail.
  static MailFailureLog smtpLog;
  // Function-local statics keep the last code between calls, one per direction.
  static MailFailureLog pop3Log;
  // Any protocol name other than "SMTP" shares the POP3 log.
  MailFailureLog &log = strcmp(protocol, "SMTP") == 0 ? smtpLog : pop3Log;
  if (takeMailFailure(log, code, runtime::tickCount()))
    fprintf(stderr, "Mail: %s failed: %s\n", protocol, mailStatusText(code));
}

} // namespace vym::notify
