// The mail client's POP3 pass against Dovecot on the loopback interface:
// USER/PASS, APOP with the server's real time stamp, and POP3 over TLS. The
// mails are seeded into the server's maildir; after the pass they are gone
// and their bodies arrived with the dot-stuffing undone. Needs root (the
// server runs its own instance, as the mail user).
#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/peer_process.h"
#include "support/test_certs.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/notify/mail/mail_client.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"

using namespace vym::notify;

namespace {

// Counts entries whose name does not start with a dot, which skips . and .. too. A directory that
// cannot be opened counts as 0.
size_t countFiles(const std::string &dir) {
  size_t n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

class BodyRecorder : public MailClient {
public:
  // Records each mail's subject and body lines in arrival order, so the test can compare them
  // after the pass.
  int processMail(const Pop3Entry &entry) override {
    subjects.push_back(header().subject);
    std::vector<std::string> body;
    retrieveBody(entry, body);
    bodies.push_back(body);
    return 0;
  }
  std::vector<std::string> subjects;
  std::vector<std::vector<std::string>> bodies;
};

class DovecotPop3Test : public TlsPairsTest {
protected:
  void SetUp() override {
    TlsPairsTest::SetUp();
    // The server runs as its own instance and changes to the mail user, so without root the test
    // is skipped.
    if (geteuid() != 0)
      GTEST_SKIP() << "the server needs root";
    char dir[] = "/tmp/vym-dovecot-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    // Separate ports for plain POP3 and POP3 over TLS, both on the loopback interface.
    pop3Port_ = freeLoopbackPort();
    pop3sPort_ = freeLoopbackPort();
    writeConfig();
    // The mail user must be able to enter the temporary directory and own the maildir the server
    // writes to.
    ASSERT_EQ(0, runCli("chmod 755 " + dir_ + " && chown -R mail:mail " + dir_ + "/mbox").status);
    // -F keeps the server in the foreground, and exec makes it the process the handle holds. The
    // test waits for the server's start-up line.
    server_.reset(new PeerProcess("exec dovecot -F -c " + dir_ + "/dovecot.conf"));
    ASSERT_TRUE(server_->waitFor("starting up", 10000)) << server_->output();
    settings.set("pop3", "on");
    settings.set("pop3_srv", "127.0.0.1");
    settings.set("pop3_usr", "box");
    settings.set("pop3_pwd", "pw");
    settings.set("pop3_limit", "4096");
    mailStatistics().reset();
  }
  void TearDown() override {
    // The server handle is released before its directory is removed.
    server_.reset();
    if (!dir_.empty())
      removePeerDirectory(dir_);
    TlsPairsTest::TearDown();
  }

  void writeConfig() {
    ASSERT_EQ(0,
              runCli("mkdir -p " + dir_ + "/run " + dir_ + "/state " + dir_ + "/mbox/box/new " + dir_ +
                     "/mbox/box/cur " + dir_ + "/mbox/box/tmp && openssl req -x509 -newkey rsa:2048 -nodes " +
                     "-days 1 -subj /CN=mail.test -keyout " + dir_ + "/key.pem -out " + dir_ + "/cert.pem")
                  .status);
    std::ofstream(dir_ + "/users") << "box:{PLAIN}pw\n";
    std::ofstream conf(dir_ + "/dovecot.conf");
    // Plain logins are allowed without TLS so the USER/PASS and APOP cases can run on the plain
    // port. The pop3s listener uses TLS from the first byte.
    conf << "base_dir = " << dir_ << "/run\nstate_dir = " << dir_ << "/state\nlog_path = /dev/stderr\n"
         << "protocols = pop3\nlisten = 127.0.0.1\nssl = yes\nssl_cert = <" << dir_ << "/cert.pem\n"
         << "ssl_key = <" << dir_ << "/key.pem\ndisable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login apop\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << dir_ << "/users\n}\n"
         << "userdb {\n  driver = static\n  args = uid=mail gid=mail home=" << dir_ << "/mbox/%u\n}\n"
         << "first_valid_uid = 1\nmail_location = maildir:" << dir_ << "/mbox/%u\n"
         << "default_internal_user = mail\ndefault_login_user = mail\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    port = " << pop3Port_ << "\n  }\n"
         << "  inet_listener pop3s {\n    port = " << pop3sPort_ << "\n    ssl = yes\n  }\n}\n";
  }

  void seed(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/mbox/box/new/" + name;
    // Mails are put into new/ and given to the mail user so the server can read and delete them.
    std::ofstream(path) << text;
    runCli("chown mail:mail " + path);
  }

  std::string dir_;
  int pop3Port_ = 0;
  int pop3sPort_ = 0;
  std::unique_ptr<PeerProcess> server_;
  BodyRecorder client;
};

TEST_F(DovecotPop3Test, EveryLoginKindReadsAndDeletesTheMails) {
  const struct {
    const char *name;
    const char *sec;
    bool tls;
  } cases[] = {{"USER/PASS", "0", false}, {"APOP", "1", false}, {"POP3S", "2", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    client.subjects.clear();
    client.bodies.clear();
    mailStatistics().reset();
    client.forgetServers();
    settings.set("pop3_sec", c.sec);
    settings.set("pop3_port", std::to_string(c.tls ? pop3sPort_ : pop3Port_));
    // The mails are seeded again in each round because the previous pass deleted them. The lines
    // "." and "..two" reach the client dot-stuffed, and the client must undo that.
    seed("1.mail", "From: ops@lab.test\r\nSubject: cmd: get status\r\n\r\nfirst\r\n.\r\n..two\r\n");
    seed("2.mail", "From: ops@lab.test\r\nSubject: second\r\n\r\nlast line\r\n");
    ASSERT_EQ(1, client.pollMailbox()) << mailStatusText(mailStatistics().pop3LastError.load()) << "\n"
                                       << server_->output();
    ASSERT_EQ(2u, client.bodies.size());
    EXPECT_EQ((std::vector<std::string>{"first", ".", "..two"}), client.bodies[0]);
    EXPECT_EQ("second", client.subjects[1]);
    EXPECT_EQ(kMailWorking, mailStatistics().pop3Status.load());
    EXPECT_EQ(c.tls, !mailStatistics().pop3TlsText().empty());
    // Neither new/ nor cur/ may hold a mail after the pass, so every mail was deleted.
    EXPECT_EQ(0u, countFiles(dir_ + "/mbox/box/new") + countFiles(dir_ + "/mbox/box/cur"));
  }
}

// A wrong password makes the pass return 0 and records the password failure as the last error.
TEST_F(DovecotPop3Test, WrongPasswordIsRecorded) {
  settings.set("pop3_sec", "0");
  settings.set("pop3_port", std::to_string(pop3Port_));
  settings.set("pop3_pwd", "wrong");
  EXPECT_EQ(0, client.pollMailbox());
  EXPECT_EQ(kMailPasswordFailed, mailStatistics().pop3LastError.load());
}

} // namespace
