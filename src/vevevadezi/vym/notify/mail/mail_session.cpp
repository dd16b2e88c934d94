#include "vevevadezi/vym/notify/mail/mail_session.h"

#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::notify {

MailSession::~MailSession() {
  drop();
}

bool MailSession::connect(const net::SockAddress &address, const MailConnectOptions &options) {
  drop();
  lines_.clear();
  conn_ = new net::StreamConnection(runtime::currentTask(), net::activeInterface.load(), options.vlanId);
  bool ok = conn_->open(address.isIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM, 0) != 0;
  if (ok && options.vlanId >= 0)
    ok = conn_->bindToInterface() != 0;
  if (ok) {
    conn_->peer = address;
    conn_->port = address.port();
    ok = conn_->setNonBlocking() != 0 && conn_->establish(static_cast<int>(timeouts.connect), false) == 1;
  }
  if (ok && options.implicitTls) {
    conn_->ssl = conn_->tlsConnect();
    ok = conn_->ssl != nullptr;
  }
  if (ok && smtp_) {
    ok = readSmtpReply() == 220;
    if (ok && !options.ehloName.empty()) {
      ok = smtpCommand("EHLO " + options.ehloName + "\r\n") == 250 && drain(timeouts.ehloDrain);
      if (ok && options.startTls)
        ok = startTls() && smtpCommand("EHLO " + options.ehloName + "\r\n") == 250;
    }
  }
  if (!ok)
    drop();
  return ok;
}

bool MailSession::startTls() {
  if (smtpCommand("STARTTLS\r\n") != 220)
    return false;
  // Whatever came in clear after the 220 must not be taken as the answer to a
  // command sent inside the session.
  lines_.clear();
  conn_->ssl = conn_->tlsConnect();
  return conn_->ssl != nullptr;
}

// Drops what follows the EHLO reply while more comes within ticks of the
// last, for at most one reply's time and size: a server still sending then
// (without end, or a byte at a time) fails the session.
bool MailSession::drain(int64_t ticks) {
  char buf[512];
  int64_t end = runtime::monotonicTicks() + timeouts.reply;
  size_t dropped = lines_.pendingBytes();
  for (;;) {
    int64_t left = end - runtime::monotonicTicks();
    if (left <= 0 || dropped > kMaxSmtpReplyBytes) {
      drop();
      return false;
    }
    int n = conn_ != nullptr ? conn_->readInto(buf, sizeof buf, left < ticks ? left : ticks) : 0;
    if (n <= 0)
      break;
    dropped += static_cast<size_t>(n);
  }
  lines_.clear();
  return conn_ != nullptr;
}

bool MailSession::send(const std::string &text) {
  if (conn_ == nullptr)
    return false;
  if (conn_->writeAll(text.data(), static_cast<int>(text.size()), static_cast<int>(timeouts.write), false) ==
      static_cast<int>(text.size()))
    return true;
  drop();
  return false;
}

bool MailSession::readLine(std::string &line, int64_t ticksPerRead) {
  char buf[2048];
  while (!lines_.nextLine(line)) {
    if (conn_ == nullptr)
      return false;
    int n = conn_->readInto(buf, sizeof buf, ticksPerRead);
    // 0 after a wait: a configuration change ended it; the command fails.
    // A reply that did not come leaves the session out of step: it ends.
    if (n <= 0) {
      drop();
      return false;
    }
    lines_.feed(buf, static_cast<size_t>(n));
    received_ += static_cast<size_t>(n);
  }
  return true;
}

bool MailSession::readLineStart(std::string &line, int64_t ticksPerRead) {
  do {
    if (!readLine(line, ticksPerRead))
      return false;
  } while (lines_.lastWasContinuation());
  return true;
}

// One reply, however it comes, within its time and size: a server that
// trickles or never ends a multi-line reply holds the task no longer.
int MailSession::readSmtpReply(std::string *last) {
  int64_t end = runtime::monotonicTicks() + timeouts.reply;
  size_t start = received_;
  std::string line;
  for (;;) {
    int64_t left = end - runtime::monotonicTicks();
    if (left <= 0 || received_ - start > kMaxSmtpReplyBytes) {
      drop();
      return -1;
    }
    if (!readLine(line, left < timeouts.smtpRead ? left : timeouts.smtpRead))
      return -1;
    int code = lines_.lastWasContinuation() ? -1 : smtpFinalReplyCode(line);
    if (code >= 0) {
      if (last != nullptr)
        *last = line;
      return code;
    }
  }
}

int MailSession::popCommand(const std::string &text, const char *expect, std::string *reply) {
  if (!text.empty() && !send(text))
    return -3;
  std::string line;
  if (!readLineStart(line, timeouts.popRead))
    return -1;
  if (reply != nullptr)
    *reply = line;
  return line.compare(0, strlen(expect), expect) == 0 ? 0 : -2;
}

int MailSession::smtpCommand(const std::string &text, std::string *reply) {
  if (!send(text))
    return -3;
  return readSmtpReply(reply);
}

void MailSession::close() {
  if (conn_ == nullptr)
    return;
  if (send("QUIT\r\n")) {
    std::string line;
    if (smtp_) {
      MailTimeouts keep = timeouts;
      timeouts.reply = timeouts.quitReply;
      readSmtpReply();
      timeouts = keep;
    } else {
      readLine(line, timeouts.quitReply);
    }
  }
  drop();
}

void MailSession::drop() {
  delete conn_;
  conn_ = nullptr;
  lines_.clear();
}

std::string MailSession::tlsText() const {
  char buf[140] = "";
  if (conn_ != nullptr && conn_->ssl != nullptr)
    conn_->describeTls(buf, sizeof buf);
  return buf;
}

} // namespace vym::notify
