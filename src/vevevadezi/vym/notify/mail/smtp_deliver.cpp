// MailClient::deliver: one mail over SMTP.
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/base64.h"
#include "vevevadezi/vym/core/text/utf8.h"
#include "vevevadezi/vym/notify/mail/mail_body.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_failure_log.h"
#include "vevevadezi/vym/notify/mail/mail_header_out.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

namespace vym::notify {

namespace {

constexpr int64_t kQuietDnsTicks = 3000;    // name errors in the first 30 s are not recorded
constexpr int64_t kQuietConnectTicks = 400; // nor connect errors in the first 4 s
// The envelope still names every recipient; only the To: header stops at this count.
constexpr size_t kMaxToHeaderRecipients = 16;

// One line of base64, without the line breaks the body encoder inserts.
std::string base64Line(const std::string &text) {
  std::string out;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
  // 48 is a multiple of 3, so only the last chunk can carry '=' padding and the joined pieces form
  // one valid base64 string; 48 bytes give 64 characters, which fits the 80-byte buffer.
  for (size_t at = 0; at < text.size(); at += 48) {
    char chunk[80];
    unsigned n = static_cast<unsigned>(text.size() - at < 48 ? text.size() - at : 48);
    int len = text::base64Encode(p + at, n, chunk, sizeof chunk, 0);
    // The encoder's line break is cut off, so each call yields one bare line to which the callers
    // append CRLF.
    while (len > 0 && (chunk[len - 1] == '\r' || chunk[len - 1] == '\n'))
      --len;
    out.append(chunk, static_cast<size_t>(len));
  }
  return out;
}

// A recipient that could carry a second command: none of those.
bool plainAddress(const std::string &a) {
  // An empty address is refused, so the mail fails with kMailRcptFailed instead of sending RCPT
  // TO:<>.
  if (a.empty())
    return false;
  for (char c : a) {
    unsigned char u = static_cast<unsigned char>(c);
    // The range up to 0x20 covers space, CR and LF, so an address cannot carry a line break and a
    // second SMTP command; angle brackets would end the path early.
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>')
      return false;
  }
  return true;
}

std::string dateLine() {
  char buf[128];
  // If formatting fails, the header simply has no Date line.
  if (runtime::formatLocalTime(runtime::wallClockSeconds(), "%a, %d %b %Y %X %z (%Z)", buf, sizeof buf) == 0)
    return std::string();
  return std::string("Date: ") + buf + "\r\n";
}

} // namespace

void mailSender(std::string &local, std::string &domain) {
  std::string sender;
  // The first non-empty setting in this order wins; "anonymous" is used when all are empty.
  for (const char *name : {"smtp_sender", "pop3_usr", "smtp_usr", "sys_name"}) {
    sender = config::valueText(name);
    if (!sender.empty())
      break;
  }
  if (sender.empty())
    sender = "anonymous";
  // The text before the first '@' is local and everything after it is the domain; without '@',
  // substr(0, npos) makes the whole text local and the domain comes from the server names or
  // ip_addr.
  size_t at = sender.find('@');
  local = sender.substr(0, at);
  if (at != std::string::npos) {
    domain = sender.substr(at + 1);
    return;
  }
  domain = config::valueText("smtp_srv");
  if (domain.empty())
    domain = config::valueText("pop3_srv");
  if (domain.empty())
    domain = config::valueText("ip_addr");
}

bool MailClient::openSmtp() {
  MailStatistics &stats = mailStatistics();
  // The name is resolved once and kept until forgetServer; the port is read from the settings on
  // every connect.
  if (!smtp_.serverSet) {
    std::string host = config::valueText("smtp_srv");
    if (host.empty())
      host = config::valueText("pop3_srv");
    if (host.empty() || !smtp_.server.resolve(host.c_str())) {
      if (runtime::uptimeTicks() > kQuietDnsTicks)
        stats.smtpLastError = kMailDnsFailed;
      return false;
    }
    smtp_.serverSet = true;
  }
  MailStatistics::raise(stats.smtpStatus, kMailDnsDone);
  smtp_.server.setPort(static_cast<uint16_t>(config::settings().intValue("smtp_port")));
  MailConnectOptions options;
  options.smtp = true;
  std::string domain = config::valueText("dns_domain");
  // A dns_domain that is empty or longer than 119 characters gives way to ip_addr as the EHLO
  // name.
  options.ehloName = !domain.empty() && domain.size() <= 119 ? domain : config::valueText("ip_addr");
  options.startTls = config::settings().isOn("smtp_ssl");
  if (config::settings().isOn("ip4vlan_mgmt"))
    options.vlanId = static_cast<int>(config::settings().intValue("ip4vlan_mgmt_id"));
  if (!smtp_.connect(smtp_.server, options)) {
    // The address may be stale: the next mail resolves the name again.
    smtp_.forgetServer();
    if (runtime::uptimeTicks() > kQuietConnectTicks)
      stats.smtpLastError = kMailConnectFailed;
    return false;
  }
  MailStatistics::raise(stats.smtpStatus, kMailConnected);
  return true;
}

void MailClient::authenticate() {
  std::string user = config::valueText("smtp_usr");
  if (user.empty())
    user = config::valueText("pop3_usr");
  std::string password = config::valueText("smtp_pwd");
  if (password.empty())
    password = config::valueText("pop3_pwd");
  // Without both user and password, no AUTH is attempted at all.
  if (user.empty() || password.empty())
    return;
  // Any 334 prompt is taken: servers word the two questions differently. The
  // mechanism goes in capitals, which every server knows (some match it
  // case-sensitively).
  bool ok = smtp_.smtpCommand("AUTH LOGIN\r\n") == 334 &&
            smtp_.smtpCommand(base64Line(user) + "\r\n") == 334 &&
            smtp_.smtpCommand(base64Line(password) + "\r\n") == 235;
  // A failed login is only recorded; deliverOnce goes on, and the MAIL FROM reply then decides.
  if (!ok)
    mailStatistics().smtpLastError = kMailAuthFailed;
}

bool MailClient::sendEnvelope(const std::vector<std::string> &recipients, const std::string &local,
                              const std::string &domain) {
  MailStatistics &stats = mailStatistics();
  // MAIL FROM, each RCPT and DATA are sent in order; the first unexpected reply records its step
  // and stops, and the caller closes the connection.
  if (smtp_.smtpCommand("MAIL FROM: <" + local + "@" + domain + ">\r\n") != 250) {
    stats.smtpLastError = kMailFromFailed;
    return false;
  }
  for (const std::string &r : recipients) {
    // Recipients before an unsafe one may already be accepted, but without DATA no mail goes out.
    if (!plainAddress(r) || smtp_.smtpCommand("RCPT TO:<" + r + ">\r\n") != 250) {
      stats.smtpLastError = kMailRcptFailed;
      return false;
    }
  }
  if (smtp_.smtpCommand("DATA\r\n") != 354) {
    stats.smtpLastError = kMailDataFailed;
    return false;
  }
  return true;
}

std::string MailClient::headerBlock(const std::vector<std::string> &recipients, const std::string &subject,
                                    const std::string &local, const std::string &domain,
                                    const char *autoSubmitted) {
  std::string h = "To:";
  for (size_t i = 0; i < recipients.size() && i < kMaxToHeaderRecipients; ++i)
    h += (i == 0 ? "" : ",\r\n ") + recipients[i];
  h += "\r\nFrom: " + local + " <" + local + "@" + domain + ">\r\n";
  h += "Subject: " + encodedSubject(text::validUtf8(mailSafeText(subject.c_str(), subject.size()))) + "\r\n";
  h += dateLine();
  h += "Message-ID: " + newMessageId(domain) + "\r\n";
  h += std::string("Auto-Submitted: ") + autoSubmitted + "\r\n";
  return h;
}

int MailClient::deliver(const std::vector<std::string> &recipients, const std::string &subject,
                        const std::string &body, const char *autoSubmitted) {
  if (recipients.empty())
    return 0;
  int result = deliverOnce(recipients, subject, body, autoSubmitted);
  // A failure during a quiet period leaves smtpLastError unchanged, so the log then gets whatever
  // code it held before.
  logMailFailure("SMTP", result != 0 ? kMailNoError : mailStatistics().smtpLastError.load());
  return result;
}

int MailClient::deliverOnce(const std::vector<std::string> &recipients, const std::string &subject,
                            const std::string &body, const char *autoSubmitted) {
  // A failed open returns before close, since there is no session to end.
  if (!openSmtp())
    return 0;
  if (config::settings().isOn("smtp_auth"))
    authenticate();
  mailStatistics().setSmtpTlsText(smtp_.tlsText().c_str());
  std::string local;
  std::string domain;
  mailSender(local, domain);
  int result = 0;
  if (sendEnvelope(recipients, local, domain)) {
    // The whole DATA stream is stuffed, so no line of the body (texts from
    // devices and clients among them) can end it early. The body is declared
    // UTF-8: bytes of parameters and devices that are not UTF-8 are replaced.
    std::string data = smtpDataStuffed(headerBlock(recipients, subject, local, domain, autoSubmitted) +
                                       mimeBody(text::validUtf8(body))) +
                       "\r\n.\r\n";
    if (smtp_.send(data) && smtp_.readSmtpReply() == 250) {
      mailStatistics().mailsSent++;
      MailStatistics::raise(mailStatistics().smtpStatus, kMailWorking);
      result = 1;
    } else {
      mailStatistics().smtpLastError = kMailSendFailed;
    }
  }
  // Every path after a successful open closes the session, whether it succeeded or not.
  smtp_.close();
  return result;
}

} // namespace vym::notify
