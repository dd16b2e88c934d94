// One SMTP or POP3 connection of the mail client: connect (with STARTTLS or
// implicit TLS), commands and their replies, multi-line data, QUIT.
//
// Every wait has a limit: the connect, each write, each read and the whole of
// one reply. A server that stalls costs the Notify task at most those limits,
// never its later mails and polls. A configuration change that ends a read
// wait fails the command in progress.
#pragma once

#include <memory>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/notify/mail/mail_lines.h"

namespace vym::net {
class StreamConnection;
} // namespace vym::net

namespace vym::notify {

// The most an SMTP reply may hold, and the most data dropped after the EHLO
// reply: a server that sends more is not a mail server to talk to.
constexpr size_t kMaxSmtpReplyBytes = 64 * 1024;

// Limits in ticks (1/100 s).
struct MailTimeouts {
  int64_t connect = 3000;  // TCP connect
  int64_t write = 6000;    // each wait for room while sending
  int64_t popRead = 6000;  // each POP3 read
  int64_t smtpRead = 3000; // each SMTP read
  int64_t reply = 9000;    // one whole reply, however it trickles in
  int64_t popData = 30000; // one whole POP3 multi-line response
  int64_t ehloDrain = 50;  // data after the EHLO reply is dropped while it comes this often
  int64_t quitReply = 300; // the answer to QUIT
};

struct MailConnectOptions {
  bool smtp = false;
  // SMTP: the EHLO argument; empty sends no EHLO.
  std::string ehloName;
  // SMTP: STARTTLS after EHLO, then EHLO again.
  bool startTls = false;
  // POP3: the TLS session right after connecting.
  bool implicitTls = false;
  // The management VLAN's id, or -1 for none.
  int vlanId = -1;
};

class MailSession {
public:
  explicit MailSession(bool smtp) : smtp_(smtp) {}
  ~MailSession();
  MailSession(const MailSession &) = delete;
  MailSession &operator=(const MailSession &) = delete;

  // Connects to server (its port set), reads the greeting, and for SMTP says
  // EHLO and starts TLS as asked. On failure nothing stays open: false.
  bool connect(const net::SockAddress &server, const MailConnectOptions &options);
  bool isOpen() const { return conn_ != nullptr; }

  // Writes all of text; false when the peer did not take it in time.
  bool send(const std::string &text);
  // The next line (CRLF removed), reading more while none is complete; false
  // when none came within the limits or the connection failed.
  bool readLine(std::string &line, int64_t ticksPerRead);
  // Like readLine, but passes over what is left of a line longer than the
  // line limit: the next line that starts a line (a reply's first line).
  bool readLineStart(std::string &line, int64_t ticksPerRead);
  // The line readLine gave last continues a longer line.
  bool lineContinues() const { return lines_.lastWasContinuation(); }
  // Reads an SMTP reply: the code of its last line, or -1. The last line is
  // kept in *last when given.
  int readSmtpReply(std::string *last = nullptr);
  // POP3: with text sends it first (-3 when that fails); reads one line that
  // must begin with expect: 0 it does, -2 it does not, -1 nothing came. The
  // line is kept in *reply when given.
  int popCommand(const std::string &text, const char *expect, std::string *reply = nullptr);
  // SMTP: sends text (-3 when that fails) and returns the reply code or -1.
  int smtpCommand(const std::string &text, std::string *reply = nullptr);
  // Sends QUIT (the answer is read but not judged) and closes.
  void close();
  // Closes without QUIT.
  void drop();

  // The TLS description of the connection ("" without a session).
  std::string tlsText() const;

  // The server address kept between sessions; reset() forgets it so that the
  // next session resolves the name again.
  net::SockAddress server;
  bool serverSet = false;
  void forgetServer() {
    server = net::SockAddress();
    serverSet = false;
  }

  MailTimeouts timeouts;

private:
  bool startTls();
  bool drain(int64_t ticks);

  bool smtp_;
  net::StreamConnection *conn_ = nullptr;
  MailLineBuffer lines_;
  // Bytes read on this connection (a reply's size is the difference).
  size_t received_ = 0;
};

} // namespace vym::notify
