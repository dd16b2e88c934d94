#include "vevevadezi/vym/web/forms/mail_pages.h"

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/notify/mail_figures.h"
#include "vevevadezi/vym/notify/notify_counters.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/snmp/snmpd_conf.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

void setMailStatistics(VariableStore &vars) {
  const notify::MailStatistics &stats = notify::mailStatistics();
  vars.setVarf("emails_in", "%lu", static_cast<unsigned long>(stats.mailsRead.load()));
  vars.setVarf("emails_spam", "%lu", static_cast<unsigned long>(stats.mailsRejected.load()));
  vars.setVarf("emails_out", "%lu", static_cast<unsigned long>(stats.mailsSent.load()));
  vars.setVar("emails_instat", text::getmuText(notify::mailStatusText(stats.pop3Status.load())));
  vars.setVar("emails_inerr", text::getmuText(notify::mailStatusText(stats.pop3LastError.load())));
  vars.setVar("emails_outstat", text::getmuText(notify::mailStatusText(stats.smtpStatus.load())));
  vars.setVar("emails_outerr", text::getmuText(notify::mailStatusText(stats.smtpLastError.load())));
  vars.setVarf("emails_next", "%lld", static_cast<long long>(notify::secondsToNextPoll()));
}

int checkMailNow(PageRequest &request, const FormContext &form) {
  notify::postNotifyEvent(notify::kEventPollNow);
  form.pages.setRefreshToCurrent(request);
  request.setRefreshDelay(kCheckNowRefreshSeconds);
  return showMessage(request, text::getmuText(kCheckNowMessage));
}

} // namespace

int emailPage(PageRequest &request, const FormContext &form) {
  if (!config::productHas(kFeatureMail)) {
    return -1;
  }
  if (request.form().getFormVar("checknow") != nullptr) {
    return checkMailNow(request, form);
  }
  int result = settingsForm(request, form);
  if (result == 1) {
    setMailStatistics(request.variables());
  }
  return result;
}

int notifyPage(PageRequest &request, const FormContext &form) {
  int result = featureForm(request, form, kFeatureMail);
  if (result != 1) {
    return result;
  }
  VariableStore &vars = request.variables();
  for (int n = 1; n <= 2; ++n) {
    vars.setIndexedVarf("NotieSOk_", n, "%lu",
                        static_cast<unsigned long>(notify::mailsDelivered[n - 1].load()));
    vars.setIndexedVarf("NotieSKo_", n, "%lu", static_cast<unsigned long>(notify::mailsFailed[n - 1].load()));
    int32_t traps = snmp::trapsSent[n - 1].load();
    if (traps < 0) {
      vars.setIndexedVar("TrapsOut_", n, "---");
    } else {
      vars.setIndexedVarf("TrapsOut_", n, "%ld", static_cast<long>(traps));
    }
  }
  return 1;
}

} // namespace vym::web
