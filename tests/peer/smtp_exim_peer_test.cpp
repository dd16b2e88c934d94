// The mail client's SMTP delivery against Exim on the loopback interface, a
// real mail server with STARTTLS and AUTH LOGIN required (offered only inside
// TLS): what the client sends is read back from Exim's maildir. Body lines
// that start with a dot, or are a lone dot, arrive intact; without TLS the
// login fails and the server refuses the recipient. Needs root (the server
// runs its own instance, delivering as its own user).
#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "smtp_peer_settings.h"
#include "support/exim_config.h"
#include "support/peer_process.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/maint/certs/smime_wrap.h"
#include "vevevadezi/vym/notify/mail/mail_body.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

using namespace vym::notify;

namespace {

std::string wholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EximTest : public TlsPairsTest {
protected:
  void SetUp() override {
    TlsPairsTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "the server needs root";
    char dir[] = "/tmp/vym-exim-peer-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    ASSERT_EQ(0,
              runCli("chmod 755 " + dir_ + " && mkdir " + dir_ + "/spool " + dir_ + "/log " + dir_ +
                     "/mail " + dir_ +
                     "/mail/ops && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=mail.test " +
                     "-keyout " + dir_ + "/key.pem -out " + dir_ + "/cert.pem && chown -R Debian-exim " +
                     dir_ + "/spool " + dir_ + "/log " + dir_ + "/mail " + dir_ + "/key.pem")
                  .status);
    for (int attempt = 0; attempt < 3 && !listening(); ++attempt) {
      server_.reset();
      port_ = freeLoopbackPort();
      std::ofstream(dir_ + "/exim.conf") << eximConfigText(dir_, "127.0.0.1", port_);
      server_.reset(new PeerProcess("exec exim4 -bdf -C " + dir_ + "/exim.conf"));
      for (int i = 0; i < 50 && !listening(); ++i)
        usleep(100000);
    }
    ASSERT_TRUE(listening()) << server_->output() << wholeFile(dir_ + "/log/paniclog");
    useSmtpPeer(settings, port_);
    mailStatistics().reset();
  }
  void TearDown() override {
    setSmimeWrapper(nullptr);
    server_.reset();
    if (HasFailure())
      std::cerr << "Exim:\n" << wholeFile(dir_ + "/log/mainlog") << wholeFile(dir_ + "/log/rejectlog");
    if (!dir_.empty())
      removePeerDirectory(dir_);
    TlsPairsTest::TearDown();
  }
  bool listening() const {
    return port_ != 0 &&
           runCli("ss -Hltn 'sport = :" + std::to_string(port_) + "' | grep -q 127.0.0.1").status == 0;
  }
  // The mails Exim delivered to a local part (delivery runs in the
  // background: waits up to 5 s for the first).
  std::vector<std::string> delivered(const std::string &local) {
    std::vector<std::string> out;
    for (int i = 0; i < 50 && out.empty(); ++i) {
      if (i > 0)
        usleep(100000);
      if (DIR *d = opendir((dir_ + "/mail/" + local + "/new").c_str())) {
        while (dirent *e = readdir(d))
          if (e->d_name[0] != '.')
            out.push_back(wholeFile(dir_ + "/mail/" + local + "/new/" + e->d_name));
        closedir(d);
      }
    }
    return out;
  }

  std::string dir_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> server_;
  MailClient client;
};

// Exim stores a mail with line feeds: the body as written, every line that
// starts with a dot (a lone dot, two dots, a dot and text) kept as it was.
TEST_F(EximTest, DotLinesArriveIntact) {
  std::string body = ".\r\n..\r\n.hidden\r\nPort 1\r\n. \r\nend\r\n";
  ASSERT_EQ(1, client.deliver({"ops@lab.test"}, "Dots", body))
      << mailStatusText(mailStatistics().smtpLastError.load());
  std::vector<std::string> mails = delivered("ops");
  ASSERT_EQ(mails.size(), 1u);
  const std::string &mail = mails[0];
  EXPECT_NE(mail.find("\nSubject: Dots\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nFrom: box <box@lab.test>\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nContent-Type: text/plain;\n charset=utf-8\n"), std::string::npos) << mail;
  size_t bodyStart = mail.find("\n\n");
  ASSERT_NE(bodyStart, std::string::npos) << mail;
  // The client ends the data with an empty line before the final dot.
  EXPECT_EQ(mail.substr(bodyStart + 2), ".\n..\n.hidden\nPort 1\n. \nend\n\n") << mail;
  std::string log = wholeFile(dir_ + "/log/mainlog");
  EXPECT_NE(log.find(" P=esmtpsa "), std::string::npos) << "over TLS with a login:\n" << log;
  EXPECT_NE(log.find(" A=login:device "), std::string::npos) << log;
}

// The server offers AUTH only inside TLS and refuses recipients of anyone not
// logged in: the login is recorded as failed, and the mail is refused at its
// recipient.
TEST_F(EximTest, WithoutTlsOrWithAWrongPasswordTheServerRefuses) {
  struct Case {
    const char *what;
    const char *ssl;
    const char *password;
  };
  const Case cases[] = {{"no TLS", "off", "s3cret"}, {"wrong password", "on", "wrong"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    mailStatistics().reset();
    settings.set("smtp_ssl", c.ssl);
    settings.set("smtp_pwd", c.password);
    EXPECT_EQ(0, client.deliver({"ops@lab.test"}, "s", "b"));
    EXPECT_EQ(kMailRcptFailed, mailStatistics().smtpLastError.load())
        << mailStatusText(mailStatistics().smtpLastError.load());
  }
  EXPECT_EQ(wholeFile(dir_ + "/log/mainlog").find("<= box@lab.test"), std::string::npos);
}

// With `smtp_sign` the mail Exim stores is S/MIME that the openssl command
// line reads: signed by the device's pair (the imported one), with its
// certificate in the signature only while `smtp_attpkey` is on, or encrypted
// for the recipient certificate with `smtp_encrypt`. The body is many times
// the few kilobytes once reserved for the signature, and arrives whole.
TEST_F(EximTest, SignedAndEncryptedMailsAreReadByOpenssl) {
  TestCerts::Pair recipient = certs->selfSigned("recipient", "rsa:2048", "/CN=ops.lab.test");
  root.write(vym::files::certFilePath(vym::files::CertMime), readWholeFile(recipient.cert), 0644);
  setSmimeWrapper(vym::maint::smimeWrapMail);
  settings.set("smtp_sign", "on");
  std::string body;
  for (int line = 0; body.size() < 20000; ++line)
    body += "Port " + std::to_string(line % 4 + 1) + ": device " + std::to_string(line) + " attached\r\n";
  body += ".\r\nend\r\n";
  std::string expected;
  for (char c : body)
    if (c != '\r')
      expected += c;

  struct Case {
    const char *what;
    const char *encrypt;
    const char *attach;
    std::string command; // reads the mail (appended) and writes the content
    bool readable;
  };
  const std::string signer = pair1.cert;
  const std::string verify = "openssl cms -verify -text -purpose any -CAfile " + signer;
  const Case cases[] = {
      {"signed with the certificate", "off", "on", verify, true},
      {"signed without it", "off", "off", verify, false},
      {"signed without it, given it", "off", "off", verify + " -certfile " + signer, true},
      {"encrypted", "on", "on",
       "openssl smime -decrypt -text -recip " + recipient.cert + " -inkey " + recipient.key, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings.set("smtp_encrypt", c.encrypt);
    settings.set("smtp_attpkey", c.attach);
    ASSERT_EQ(1, client.deliver({"ops@lab.test"}, "Signed", body))
        << mailStatusText(mailStatistics().smtpLastError.load());
    std::vector<std::string> mails = delivered("ops");
    ASSERT_EQ(mails.size(), 1u);
    runCli("rm -f " + dir_ + "/mail/ops/new/*");
    std::string mailFile = dir_ + "/mail.eml";
    std::ofstream(mailFile, std::ios::binary) << mails[0];
    if (std::string(c.encrypt) == "on") {
      EXPECT_EQ(mails[0].find("Port 2: device 1 attached"), std::string::npos) << "the body in clear text";
    }
    std::string contentFile = dir_ + "/content.txt";
    unlink(contentFile.c_str());
    CliResult r = runCli(c.command + " -in " + mailFile + " -out " + contentFile + " 2>&1");
    if (!c.readable) {
      EXPECT_NE(r.status, 0) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << mails[0].substr(0, 2000);
    std::string content;
    for (char ch : wholeFile(contentFile))
      if (ch != '\r')
        content += ch;
    EXPECT_EQ(content, expected);
  }
}

} // namespace
