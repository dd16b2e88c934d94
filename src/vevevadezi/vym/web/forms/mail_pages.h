// The notification pages: the e-mail page with the mail client's statistics
// and its "check now" button, and the notification page with the mails and
// traps sent per recipient and destination.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// Seconds the e-mail page waits before it shows itself again after "check
// now", so that the poll has begun.
inline constexpr int kCheckNowRefreshSeconds = 5;
// The message of "check now" (translated when shown).
inline constexpr const char *kCheckNowMessage = "Check email now...";

// "/network/email.html": with the field "checknow" the Notify task is asked to
// poll the mailbox now and the waiting page shows the message (the form is
// not stored); else the configuration road and the mail statistics.
int emailPage(PageRequest &request, const FormContext &form);
// "/device/notify.html": the configuration road, then per recipient the mails
// delivered and failed and per trap destination the traps sent ("---" while
// that destination is not configured).
int notifyPage(PageRequest &request, const FormContext &form);

} // namespace vym::web
