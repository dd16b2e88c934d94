// MailClient::pollMailbox: one pass over the POP3 mailbox.
#include <limits.h>
#include <stdio.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/notify/mail/apop.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_failure_log.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

namespace vym::notify {

namespace {

// A server may report sizes that differ from what it sends; the memory kept
// for one response is the reported size with room to spare, and reading
// always goes on to the "." line so the session stays in step.
constexpr size_t kDataMargin = 64 * 1024;
constexpr int kMaxReportedSize = INT_MAX / 4;

// The most of one mail the device ever takes: `pop3_limit` (KB) and room.
size_t bodyCap(int size) {
  long limitKb = config::settings().intValue("pop3_limit");
  size_t cap = static_cast<size_t>(limitKb > 0 ? limitKb : 4096) * 1024 + kDataMargin;
  size_t want = static_cast<size_t>(size) + kDataMargin;
  return want < cap ? want : cap;
}

} // namespace

int MailClient::processMail(const Pop3Entry &) {
  return 0;
}

void MailClient::forgetServers() {
  pop3_.forgetServer();
  smtp_.forgetServer();
}

void MailClient::shutdown() {
  list_.clear();
  mailStatistics().markClosed();
}

bool MailClient::openPop3() {
  MailStatistics &stats = mailStatistics();
  if (!pop3_.serverSet) {
    std::string host = config::valueText("pop3_srv");
    if (host.empty() || !pop3_.server.resolve(host.c_str())) {
      stats.pop3LastError = kMailDnsFailed;
      return false;
    }
    pop3_.serverSet = true;
  }
  MailStatistics::raise(stats.pop3Status, kMailDnsDone);
  pop3_.server.setPort(static_cast<uint16_t>(config::settings().intValue("pop3_port")));
  MailConnectOptions options;
  options.implicitTls = config::settings().intValue("pop3_sec") == 2;
  if (config::settings().isOn("ip4vlan_mgmt"))
    options.vlanId = static_cast<int>(config::settings().intValue("ip4vlan_mgmt_id"));
  if (!pop3_.connect(pop3_.server, options)) {
    pop3_.forgetServer();
    stats.pop3LastError = kMailConnectFailed;
    return false;
  }
  MailStatistics::raise(stats.pop3Status, kMailConnected);
  return true;
}

bool MailClient::popLogin(const std::string &greeting) {
  MailStatistics &stats = mailStatistics();
  std::string user = config::valueText("pop3_usr");
  std::string password = config::valueText("pop3_pwd");
  if (config::settings().intValue("pop3_sec") == 1) {
    std::string stamp;
    if (!apopTimeStamp(greeting, stamp)) {
      stats.pop3LastError = kMailApopStampFailed;
      return false;
    }
    std::string digest = apopDigest(stamp, password);
    if (digest.empty()) {
      stats.pop3LastError = kMailApopStampFailed;
      return false;
    }
    if (pop3_.popCommand("APOP " + user + " " + digest + "\r\n", "+OK") != 0) {
      stats.pop3LastError = kMailApopFailed;
      return false;
    }
  } else {
    if (pop3_.popCommand("USER " + user + "\r\n", "+OK") != 0) {
      stats.pop3LastError = kMailUserFailed;
      return false;
    }
    if (pop3_.popCommand("PASS " + password + "\r\n", "+OK") != 0) {
      stats.pop3LastError = kMailPasswordFailed;
      return false;
    }
  }
  MailStatistics::raise(stats.pop3Status, kMailLoginDone);
  return true;
}

// Reads a multi-line response to its "." line, keeping at most maxBytes of
// it. Only a line start can end the response or be stuffed: the pieces of a
// line longer than the line limit are data and join the line they continue.
// The whole response has a limit of its own, so a server that trickles or
// never ends holds the task no longer.
bool MailClient::readData(std::vector<std::string> &lines, size_t maxBytes) {
  size_t kept = 0;
  bool lastKept = false;
  std::string line;
  int64_t end = runtime::monotonicTicks() + pop3_.timeouts.popData;
  for (;;) {
    int64_t left = end - runtime::monotonicTicks();
    if (left <= 0) {
      pop3_.drop();
      return false;
    }
    if (!pop3_.readLine(line, left < pop3_.timeouts.popRead ? left : pop3_.timeouts.popRead))
      return false;
    bool continues = pop3_.lineContinues();
    if (!continues && !pop3DataLine(line))
      return true;
    kept += line.size() + (continues ? 0 : 2);
    if (!continues) {
      lastKept = kept <= maxBytes;
      if (lastKept)
        lines.push_back(line);
    } else if (lastKept && kept <= maxBytes) {
      lines.back() += line;
    } else {
      // The rest of the status line, or of a line not kept.
      lastKept = false;
    }
  }
}

bool MailClient::readList() {
  MailStatistics &stats = mailStatistics();
  std::string reply;
  if (pop3_.popCommand("STAT\r\n", "+OK", &reply) != 0) {
    stats.pop3LastError = kMailStatFailed;
    return false;
  }
  stats.setPop3TlsText(pop3_.tlsText().c_str());
  int count = 0;
  int total = 0;
  if (sscanf(reply.c_str(), "+OK %d %d", &count, &total) != 2) {
    stats.pop3LastError = kMailScanStatFailed;
    return false;
  }
  std::vector<std::string> lines;
  if (pop3_.popCommand("LIST\r\n", "+OK") != 0 || !readData(lines, kDataMargin * 16)) {
    stats.pop3LastError = kMailListFailed;
    return false;
  }
  list_.clear();
  for (const std::string &l : lines) {
    Pop3Entry e;
    if (sscanf(l.c_str(), "%d %d", &e.number, &e.size) != 2 || e.number <= 0)
      continue;
    e.size = e.size < 0 ? 0 : (e.size > kMaxReportedSize ? kMaxReportedSize : e.size);
    list_.push_back(e);
  }
  return true;
}

bool MailClient::fetchLines(const std::string &command, const Pop3Entry &entry,
                            std::vector<std::string> &lines) {
  MailStatistics &stats = mailStatistics();
  if (pop3_.popCommand(command, "+OK") != 0) {
    stats.pop3LastError = kMailRetrFailed;
    return false;
  }
  if (!readData(lines, bodyCap(entry.size))) {
    stats.pop3LastError = kMailScanFailed;
    // Without the "." line the next reply would be read from this one.
    pop3_.drop();
    return false;
  }
  return true;
}

bool MailClient::readHeader(const Pop3Entry &entry) {
  header_ = ReceivedHeader();
  boundaries_.clear();
  std::vector<std::string> lines;
  if (!fetchLines("TOP " + std::to_string(entry.number) + " 0\r\n", entry, lines))
    return false;
  MailHeaderParser parser(boundaries_);
  for (const std::string &l : lines) {
    if (l.empty())
      break;
    parser.addLine(l);
  }
  parser.finish();
  header_ = parser.header();
  return true;
}

bool MailClient::retrieveBody(const Pop3Entry &entry, std::vector<std::string> &body) {
  std::vector<std::string> lines;
  if (!fetchLines("RETR " + std::to_string(entry.number) + "\r\n", entry, lines))
    return false;
  size_t at = 0;
  while (at < lines.size() && !lines[at].empty())
    ++at;
  body.assign(lines.begin() + static_cast<long>(at < lines.size() ? at + 1 : at), lines.end());
  return true;
}

int MailClient::pollMailbox() {
  if (!config::settings().isOn("pop3"))
    return 0;
  int result = pollOnce();
  logMailFailure("POP3", result != 0 ? kMailNoError : mailStatistics().pop3LastError.load());
  return result;
}

int MailClient::pollOnce() {
  if (!openPop3())
    return 0;
  MailStatistics &stats = mailStatistics();
  std::string greeting;
  if (pop3_.popCommand("", "+OK", &greeting) != 0) {
    stats.pop3LastError = kMailConnectFailed;
    pop3_.drop();
    return 0;
  }
  MailStatistics::raise(stats.pop3Status, kMailServerContacted);
  if (!popLogin(greeting) || !readList()) {
    pop3_.close();
    return 0;
  }
  bool allWell = true;
  while (!list_.empty() && (pendingActions & kActionsEndingPass) == 0) {
    Pop3Entry entry = list_.front();
    list_.pop_front();
    if (readHeader(entry))
      processMail(entry);
    stats.mailsRead++;
    // A response that never ended closed the session: the mail stays for the
    // next pass.
    if (!pop3_.isOpen()) {
      allWell = false;
      break;
    }
    if (pop3_.popCommand("DELE " + std::to_string(entry.number) + "\r\n", "+OK") != 0) {
      stats.pop3LastError = kMailDeleFailed;
      allWell = false;
    }
  }
  list_.clear();
  if (allWell)
    MailStatistics::raise(stats.pop3Status, kMailWorking);
  pop3_.close();
  return allWell ? 1 : 0;
}

} // namespace vym::notify
