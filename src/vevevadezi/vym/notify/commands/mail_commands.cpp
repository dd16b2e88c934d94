// NotifyCore::processMail: the command of a received mail, and the reply.
#include <strings.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/notify/commands/command_grammar.h"
#include "vevevadezi/vym/notify/commands/mail_param_set.h"
#include "vevevadezi/vym/notify/commands/update_mail.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"
#include "vevevadezi/vym/notify/notify_core.h"
#include "vevevadezi/vym/notify/report/notification_mail.h"
#include "vevevadezi/vym/notify/report/status_report.h"
#include "vevevadezi/vym/notify/report/usb_device_list.h"
#include "vevevadezi/vym/notify/update_installer.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::notify {

namespace {

int setVisibleParam(const std::string &name, const std::string &value) {
  return setParamByMail(params::paramTable(), name, value);
}

std::string helpText(const std::string &product) {
  std::string h;
  h += "\r\n The command in the subject line seems to contain a syntax error.\r\n Please check the "
       "syntax\r\n\r\n\r\n";
  h += " Syntax   : cmd: <command> <comment>\r\n\r\n <command>:\r\n";
  auto line = [&](const std::string &cmd, const char *what) {
    std::string l = std::string(12, ' ') + "\"" + cmd + "\"";
    l.resize(l.size() < 32 ? 32 : l.size(), ' ');
    h += l + what + "\r\n";
  };
  line("help", "sends this help page");
  line("get status", "sends status information and parameters");
  line("get parameters", "sends a list of parameters");
  h += "\r\n";
  line("update kiv", "updates attached software or firmware files");
  line("set parameters", "sets parameters on the device");
  h += std::string(34, ' ') + "Email body has to contain the parameter in syntax:\r\n";
  h += std::string(34, ' ') + "\"<parameter> = <value>\"\r\n\r\n";
  h += " ! Important for \"set\" and \"update\":\r\n";
  h += " !          the valid TAN has to be the first tuple in the mail body\r\n";
  h += " !          and there should be at least one space between every item!\r\n\r\n\r\n";
  h += " Note:\r\n         - It is not recommended to use your personal email account\r\n";
  h += "           since the " + product + " server will delete your emails on the\r\n";
  h += "           server without any comment!\r\n";
  h += "         - Base64 encoding is highly recommended for the update of files.\r\n\r\n";
  h += "  Please take care to send pure ASCII mails to the " + product + " server.\r\n\r\n";
  return h;
}

} // namespace

bool NotifyCore::fromConfiguredRecipient() const {
  if (header().from.empty())
    return false;
  for (int n = 1; n <= 2; ++n) {
    std::string to = config::settings().text(config::indexedName("mailto_", n).c_str());
    if (!to.empty() && strcasecmp(to.c_str(), header().from.c_str()) == 0)
      return true;
  }
  return false;
}

int NotifyCore::reply(const std::string &text) {
  if (header().from.empty())
    return 0;
  return deliver({header().from}, "Re: " + header().subject, text, kAutoReplied);
}

int NotifyCore::processMail(const Pop3Entry &entry) {
  MailStatistics &stats = mailStatistics();
  if (entry.size / 1024 > config::settings().intValue("pop3_limit")) {
    stats.mailsRejected++;
    return 0;
  }
  // The device's own mails (notifications, replies) that land in the polled
  // mailbox are never answered: no mail loop.
  std::string local;
  std::string domain;
  mailSender(local, domain);
  // Nor are bounces, auto-replies and list mails.
  if (header().automatic || strcasecmp(header().from.c_str(), (local + "@" + domain).c_str()) == 0) {
    stats.mailsRejected++;
    return 0;
  }
  // The TAN and the credentials go only to the configured recipients.
  bool trusted = fromConfiguredRecipient();
  MailIdentity id = currentMailIdentity(trusted);
  switch (commandCode(header().subject)) {
  case kCommandGetStatus:
    reply(mailHeaderBox(id, "get status") + usbDeviceList());
    return 1;
  case kCommandGetServicePage:
    reply(fullStatusReport(id, "", false, trusted));
    return 1;
  case kCommandGetParameters:
    reply(fullStatusReport(id, "", true, trusted));
    return 1;
  case kCommandSetParameters:
    return setParametersFromMail(entry);
  case kCommandUpdate:
    return updateFromMail(entry, id);
  case kCommandReply:
    stats.mailsRejected++;
    return 1;
  default:
    break;
  }
  bool help = header().subject.find("help") != std::string::npos ||
              header().subject.find("HELP") != std::string::npos;
  if (!help)
    stats.mailsRejected++;
  reply(mailHeaderBox(id, help ? "Help info" : "Received unknown command") + helpText(id.productName));
  return 1;
}

int NotifyCore::setParametersFromMail(const Pop3Entry &entry) {
  std::vector<std::string> body;
  if (!retrieveBody(entry, body))
    return 0;
  // A multipart mail sets nothing: its first line is a boundary, which ends
  // the body before any TAN.
  params::ParamBatch batch;
  uint32_t set = applyParameterLines(body, header().encoding == kEncodingQuotedPrintable, setVisibleParam);
  params::ParamTable *table = params::paramTable();
  // The changes are applied and saved as one batch; what they need beyond
  // that (restart the services, reboot) is left to the task's loop.
  if (set != 0 && table != nullptr)
    pendingActions |= static_cast<uint32_t>(params::commitChanges(*table));
  return 1;
}

} // namespace vym::notify

namespace vym::notify {

int NotifyCore::updateFromMail(const Pop3Entry &entry, const MailIdentity &id) {
  std::vector<std::string> body;
  if (!retrieveBody(entry, body))
    return 0;
  int fd = files::openTempFile();
  int result =
      fd < 0 ? kUpdateNoImage
             : extractUpdate(body, header(), boundaries().depth() > 0 ? boundaries().innermost() : "", fd);
  if (result != kUpdateExtracted) {
    if (fd >= 0)
      close(fd);
    reply(mailHeaderBox(id, std::string("Error : Update failed on ") + updateResultText(result) + "!?"));
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  if (!updateInstaller().precheck(fd)) {
    close(fd);
    reply(mailHeaderBox(id, "Error : Update file validation failed!?"));
    return 1;
  }
  // The device restarts once the image is written: the pass ends after this
  // mail is deleted, so the server commits the deletions before the restart.
  if (updateInstaller().start(fd))
    pendingActions |= kActionUpdateStarted;
  return 1;
}

} // namespace vym::notify
