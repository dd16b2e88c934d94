// Command mails end to end against scripted POP3 and SMTP servers: who gets
// the TAN, which mails are never answered (no mail loop), and the size limit.
#include <gtest/gtest.h>
#include <map>
#include <stdio.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "../mail/scripted_mail_peer.h"
#include "support/fake_settings.h"
#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/notify/mail/mail_status.h"
#include "vevevadezi/vym/notify/notify_core.h"
#include "vevevadezi/vym/notify/update_installer.h"

using namespace vym::notify;

namespace {

// One mail in the box, from and with the Subject given.
struct OneMailBox {
  // The mail text returned for every TOP and RETR; operator() adds the terminating dot line.
  std::string mail;
  // The size each LIST entry reports, which the core compares with pop3_limit.
  int reportedSize = 100;
  int count = 1; // the same mail listed this many times
  // Answers one POP3 command line. Login, DELE and QUIT always succeed, STAT gives a fixed count,
  // and LIST lists count entries of reportedSize. TOP n 0 and RETR n return the whole mail
  // whatever n is, and anything else gets -ERR.
  std::string operator()(const std::string &line) {
    int n = 0;
    if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0 || line.rfind("DELE", 0) == 0 ||
        line == "QUIT")
      return "+OK\r\n";
    if (line == "STAT")
      return "+OK 1 100\r\n";
    if (line == "LIST") {
      std::string list = "+OK\r\n";
      for (int i = 1; i <= count; ++i)
        list += std::to_string(i) + " " + std::to_string(reportedSize) + "\r\n";
      return list + ".\r\n";
    }
    if (sscanf(line.c_str(), "TOP %d 0", &n) == 1 || sscanf(line.c_str(), "RETR %d", &n) == 1)
      return "+OK\r\n" + mail + ".\r\n";
    return "-ERR\r\n";
  }
};

// Accepts every SMTP command; other lines, such as the message text after DATA, get an empty
// string.
std::string smtpAcceptAll(const std::string &line) {
  if (strncasecmp(line.c_str(), "EHLO", 4) == 0)
    return "250 ok\r\n";
  if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0 || line == ".")
    return "250 ok\r\n";
  if (line == "DATA")
    return "354 go\r\n";
  if (line == "QUIT")
    return "221 bye\r\n";
  return "";
}

class MailCommandsTest : public ::testing::Test {
protected:
  // Polls a box holding one mail; the raw SMTP stream of the answer, if any.
  std::string answerTo(const std::string &from, const std::string &subject, int reportedSize = 100,
                       const std::string &moreHeaders = "") {
    // Extra headers go before From, so each mail is its headers, From and Subject, an empty line
    // and a one-line body.
    box.mail = moreHeaders + "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
    box.reportedSize = reportedSize;
    ScriptedMailPeer pop("+OK ready\r\n", [this](const std::string &l) { return box(l); });
    ScriptedMailPeer smtp("220 ok\r\n", smtpAcceptAll);
    settings.set("pop3_port", std::to_string(pop.port()));
    settings.set("smtp_port", std::to_string(smtp.port()));
    // The ports of the new peers go into the settings, and forgetServers runs before the poll;
    // popLines keeps the POP3 commands the core sent.
    core.forgetServers();
    core.pollMailbox();
    popLines = pop.lines();
    // An empty string means nothing reached the SMTP peer, which is what the unanswered cases
    // check.
    return smtp.raw();
  }
  std::vector<std::string> popLines;

  // pop3_limit 1 is the size limit in KB and smtp_sender is the device's own address. mailto_1 is
  // the only configured recipient, and ip_addr appears in the own-mail subject case.
  FakeSettings settings{{"pop3", "on"},
                        {"pop3_srv", "127.0.0.1"},
                        {"smtp_srv", "127.0.0.1"},
                        {"pop3_usr", "box"},
                        {"pop3_pwd", "pw"},
                        {"pop3_limit", "1"},
                        {"smtp_sender", "box@lab.test"},
                        {"mailto_1", "ops@lab.test"},
                        {"ip_addr", "192.0.2.10"}};
  OneMailBox box;
  NotifyCore core{false};
};

TEST_F(MailCommandsTest, TheTanGoesOnlyToAConfiguredRecipient) {
  ASSERT_TRUE(vym::text::makeTan(nullptr));
  std::string tan = vym::text::currentTan();
  // A sender not in mailto_1 still gets an answer, but without the TAN.
  std::string toStranger = answerTo("stranger@else.test", "cmd: get status");
  EXPECT_NE(std::string::npos, toStranger.find("RCPT TO:<stranger@else.test>"));
  EXPECT_NE(std::string::npos, toStranger.find("Subject: Re: cmd: get status\r\n"));
  EXPECT_EQ(std::string::npos, toStranger.find(tan));
  std::string toOps = answerTo("Ops <OPS@lab.test>", "cmd: get status");
  EXPECT_NE(std::string::npos, toOps.find("RCPT TO:<OPS@lab.test>"));
  EXPECT_NE(std::string::npos, toOps.find(tan));
}

TEST_F(MailCommandsTest, RepliesOwnMailsAndOversizedMailsAreNotAnswered) {
  const struct {
    const char *from;
    const char *subject;
    int size;
  } cases[] = {{"ops@lab.test", "Re: cmd: get status", 100},
               {"box@lab.test", "Power supply Hub-40: \"Hub Server\" (192.0.2.10)", 100},
               {"ops@lab.test", "cmd: get status", 2048}};
  for (const auto &c : cases) {
    // The counter is reset per case, so each case must count exactly one rejection. The cases are
    // a reply, a mail from the device's own address, and a 2048-byte mail, one byte over the
    // limit.
    mailStatistics().mailsRejected = 0;
    EXPECT_EQ("", answerTo(c.from, c.subject, c.size)) << c.subject;
    EXPECT_EQ(1u, mailStatistics().mailsRejected.load()) << c.subject;
  }
  // The size limit: pop3_limit KB and 1023 bytes still pass.
  EXPECT_NE("", answerTo("ops@lab.test", "cmd: get status", 2047));
}

// Bounces, auto-replies and list mails are never answered (an answer could
// bounce and be answered again without end); the device marks its replies.
TEST_F(MailCommandsTest, AutomaticMailsAreNotAnsweredAndRepliesAreMarked) {
  const struct {
    const char *name;
    const char *from;
    const char *headers;
  } cases[] = {
      {"null Return-Path", "ops@lab.test", "Return-Path: <>\r\n"},
      {"null Return-Path with blanks", "ops@lab.test", "Return-Path: < >\r\n"},
      {"Auto-Submitted auto-replied", "ops@lab.test", "Auto-Submitted: auto-replied\r\n"},
      {"Auto-Submitted with a comment", "ops@lab.test", "auto-submitted: Auto-Generated (failure)\r\n"},
      {"Precedence bulk", "ops@lab.test", "Precedence: bulk\r\n"},
      {"Precedence junk", "ops@lab.test", "Precedence: JUNK\r\n"},
      {"Precedence list", "ops@lab.test", "Precedence: list\r\n"},
      {"from MAILER-DAEMON", "Mail Delivery System <MAILER-DAEMON@lab.test>", ""},
      {"from postmaster", "postmaster@lab.test", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mailStatistics().mailsRejected = 0;
    EXPECT_EQ("", answerTo(c.from, "cmd: get status", 100, c.headers));
    EXPECT_EQ(1u, mailStatistics().mailsRejected.load());
  }
  // Header values that do not mark automatic mail are answered, and the answer carries
  // Auto-Submitted: auto-replied as a header line.
  const char *answered[] = {"Auto-Submitted: no\r\n", "Precedence: first-class\r\n",
                            "Return-Path: <ops@lab.test>\r\n"};
  for (const char *headers : answered) {
    SCOPED_TRACE(headers);
    std::string raw = answerTo("ops@lab.test", "cmd: get status", 100, headers);
    EXPECT_NE(std::string::npos, raw.find("\r\nAuto-Submitted: auto-replied\r\n"));
  }
}

TEST_F(MailCommandsTest, UnknownCommandGetsTheHelpText) {
  // With no blank after the colon, the command is unknown.
  std::string raw = answerTo("ops@lab.test", "cmd:get status");
  EXPECT_NE(std::string::npos, raw.find("The command in the subject line seems to contain a syntax error."));
}

class AcceptingInstaller : public UpdateInstaller {
public:
  // Registers itself for the object's lifetime and unregisters on destruction, so no registered
  // pointer outlives it.
  AcceptingInstaller() { setUpdateInstaller(this); }
  ~AcceptingInstaller() override { setUpdateInstaller(nullptr); }
  bool precheck(int fd) override {
    char buf[8] = {};
    // Keeps up to the first eight bytes of the image for the test to check.
    image = std::string(buf, static_cast<size_t>(pread(fd, buf, sizeof buf, 0)));
    return true;
  }
  bool start(int fd) override {
    // start closes the descriptor it receives.
    close(fd);
    return true;
  }
  std::string image;
};

TEST_F(MailCommandsTest, StartedUpdateEndsThePassAfterDeletingItsMail) {
  AcceptingInstaller installer;
  ASSERT_TRUE(vym::text::makeTan(nullptr));
  // Two mails are listed, and both are this update mail.
  box.count = 2;
  // The mail holds the TAN line, an empty line, then the base64 "SU1H", which decodes to the bytes
  // IMG checked below.
  box.mail = "From: ops@lab.test\r\nSubject: cmd: update kiv\r\n\r\nTAN = " + vym::text::currentTan() +
             "\r\n\r\nSU1H\r\n";
  ScriptedMailPeer pop("+OK ready\r\n", [this](const std::string &l) { return box(l); });
  settings.set("pop3_port", std::to_string(pop.port()));
  core.pollMailbox();
  EXPECT_EQ("IMG", installer.image);
  std::vector<std::string> lines = pop.lines();
  ASSERT_GE(lines.size(), 2u);
  // After the update starts, the last two commands are DELE 1 and QUIT, so no command about the
  // second mail follows the deletion of the first.
  EXPECT_EQ("DELE 1", lines[lines.size() - 2]);
  EXPECT_EQ("QUIT", lines.back());
  EXPECT_NE(0u, core.pendingActions & kActionUpdateStarted);
}

} // namespace
