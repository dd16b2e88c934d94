// The mail client's SMTP delivery against an independent server (the
// aiosmtpd library, see smtp_peer.py) that requires STARTTLS: the mail goes
// out only inside TLS, AUTH LOGIN works with prompts other than the usual
// ones, a failed login is recorded while the server decides about the mail,
// and the body arrives as it was written (dot-stuffing undone).
#include <arpa/inet.h>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "smtp_peer_settings.h"
#include "support/peer_process.h"
#include "support/test_certs.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

using namespace vym::notify;

namespace {

class AiosmtpdTest : public TlsPairsTest {
protected:
  // The server is started in a temporary directory with its own self-signed certificate, valid one
  // day. The login name and password passed to it are the ones the client is given.
  void SetUp() override {
    TlsPairsTest::SetUp();
    char dir[] = "/tmp/vym-smtp-peer-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    ASSERT_EQ(0, runCli("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=mail.test -keyout " +
                        dir_ + "/key.pem -out " + dir_ + "/cert.pem")
                     .status);
    // Up to three tries, each on a new free port, in case the port is taken between choosing it
    // and the server binding it.
    for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
      port_ = freeLoopbackPort();
      server_.reset(new PeerProcess("exec /usr/bin/python3 " VYM_SMTP_PEER " " + std::to_string(port_) + " " +
                                    dir_ + "/cert.pem " + dir_ + "/key.pem device s3cret " + dir_));
      server_->waitFor("smtp peer ready", 10000);
    }
    ASSERT_TRUE(ready()) << server_->output();
    useSmtpPeer(settings, port_);
    mailStatistics().reset();
  }
  void TearDown() override {
    server_.reset();
    if (!dir_.empty())
      removePeerDirectory(dir_);
    TlsPairsTest::TearDown();
  }
  // Ready means the server printed its ready line.
  bool ready() const { return server_ && server_->output().find("smtp peer ready") != std::string::npos; }
  // The first stored mail; "" when none arrived.
  std::string stored() {
    std::ifstream in(dir_ + "/mail1", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> server_;
  MailClient client;
};

TEST_F(AiosmtpdTest, MailGoesOutInsideTlsAfterTheLogin) {
  // The lone dot and the line starting with two dots must come out of the stored mail exactly as
  // written.
  std::string body = "Port 1\r\n.\r\n.. two dots\r\nend\r\n";
  ASSERT_EQ(1, client.deliver({"ops@lab.test"}, "Restart", body))
      << mailStatusText(mailStatistics().smtpLastError.load()) << "\n"
      << server_->output();
  std::string mail = stored();
  EXPECT_NE(std::string::npos, mail.find("X-Peer-Tls: yes\r\n"));
  EXPECT_NE(std::string::npos, mail.find("X-Peer-Auth: yes\r\n"));
  EXPECT_NE(std::string::npos, mail.find("X-Peer-From: box@lab.test\r\n"));
  EXPECT_NE(std::string::npos, mail.find("Subject: Restart\r\n"));
  // The body must follow the blank line after the headers, unchanged.
  EXPECT_NE(std::string::npos, mail.find("\r\n\r\n" + body));
  EXPECT_EQ(kMailNoError, mailStatistics().smtpLastError.load());
  EXPECT_FALSE(mailStatistics().smtpTlsText().empty());
}

TEST_F(AiosmtpdTest, WithoutTlsNothingIsAccepted) {
  // Without TLS the server accepts nothing: the sender is refused and no mail is stored.
  settings.set("smtp_ssl", "off");
  EXPECT_EQ(0, client.deliver({"ops@lab.test"}, "s", "b"));
  EXPECT_EQ(kMailFromFailed, mailStatistics().smtpLastError.load());
  EXPECT_EQ("", stored());
}

TEST_F(AiosmtpdTest, FailedLoginIsRecordedAndTheServerDecides) {
  settings.set("smtp_pwd", "wrong");
  // The login fails, yet deliver returns 1 because the server still took the mail, which is marked
  // as not logged in.
  EXPECT_EQ(1, client.deliver({"ops@lab.test"}, "s", "b"));
  EXPECT_EQ(kMailAuthFailed, mailStatistics().smtpLastError.load());
  EXPECT_NE(std::string::npos, stored().find("X-Peer-Auth: no\r\n"));
}

} // namespace
