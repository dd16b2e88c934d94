// STARTTLS against a server that sends more than its 220 in clear: what came
// before the handshake is never taken as an answer inside the session (a man
// in the middle could otherwise answer for the real server).
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "support/tls_link.h"
#include "vevevadezi/vym/notify/mail/mail_session.h"

using namespace vym::notify;

namespace {

class MailSessionTlsTest : public TlsPairsTest {};

// One line from the plain stream, CRLF removed; "" on time-out.
std::string plainLine(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 512) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1)
      return "";
    if (c == '\n')
      break;
    if (c != '\r')
      line += c;
  }
  return line;
}

void plainSend(int fd, const std::string &text) {
  ASSERT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
}

TEST_F(MailSessionTlsTest, WhatCameInClearAfterStartTlsIsDropped) {
  LoopbackListener listener;
  std::future<std::string> server = std::async(std::launch::async, [&]() -> std::string {
    std::unique_ptr<vym::net::StreamConnection> conn = listener.accept(false, 1000);
    if (conn == nullptr)
      return "no client";
    int fd = conn->fd;
    plainSend(fd, "220 mail.test\r\n");
    if (plainLine(fd).rfind("EHLO", 0) != 0)
      return "no EHLO";
    plainSend(fd, "250-mail.test\r\n250 STARTTLS\r\n");
    if (plainLine(fd) != "STARTTLS")
      return "no STARTTLS";
    // The injected answer rides in the same segment as the 220.
    plainSend(fd, "220 go ahead\r\n554 injected\r\n");
    conn->ssl = conn->tlsAccept();
    if (conn->ssl == nullptr)
      return "no handshake";
    char buf[256];
    int n = conn->tlsRead(buf, sizeof buf, 500);
    std::string ehlo(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (ehlo.rfind("EHLO", 0) != 0)
      return "no EHLO inside: " + ehlo;
    const char ok[] = "250 mail.test\r\n";
    conn->tlsWrite(ok, sizeof ok - 1, 500);
    n = conn->tlsRead(buf, sizeof buf, 500); // QUIT or the close
    return "done";
  });
  MailSession session(true);
  MailConnectOptions options;
  options.smtp = true;
  options.ehloName = "box.test";
  options.startTls = true;
  vym::net::SockAddress address = vym::net::SockAddress::fromOctets(127, 0, 0, 1);
  address.setPort(static_cast<uint16_t>(listener.port()));
  bool connected = session.connect(address, options);
  session.close();
  EXPECT_EQ("done", server.get());
  EXPECT_TRUE(connected);
}

} // namespace
