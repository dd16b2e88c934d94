// MailClient::deliver against a scripted SMTP server: the conversation, AUTH
// LOGIN with any prompt, dot-stuffed DATA, error replies and stalls.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <vector>

#include "mail_client_fixture.h"
#include "scripted_mail_peer.h"
#include "support/case_name.h"

using namespace vym::notify;

namespace {

// A conforming server: multi-line EHLO, any AUTH, every command accepted;
// DATA lines are collected until the "." line. Replies can be replaced per
// command word.
struct SmtpScript {
  std::string mailReply = "250 ok\r\n";
  std::string rcptReply = "250 ok\r\n";
  std::string dataReply = "354 go ahead\r\n";
  std::string endReply = "250 queued\r\n";
  bool inData = false;

  std::string operator()(const std::string &line) {
    if (inData) {
      if (line == ".") {
        inData = false;
        return endReply;
      }
      return "";
    }
    auto is = [&](const char *w) { return strncasecmp(line.c_str(), w, strlen(w)) == 0; };
    if (is("EHLO"))
      return "250-mail.test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n";
    if (is("AUTH LOGIN"))
      return "334 VXNlciBOYW1lAA==\r\n"; // "User Name\0": not the usual prompt
    if (line == "ZGV2aWNl")              // "device"
      return "334 UGFzc3dvcmQ6\r\n";
    if (line == "czNjcmV0") // "s3cret"
      return "235 2.7.0 accepted\r\n";
    if (is("MAIL FROM"))
      return mailReply;
    if (is("RCPT TO"))
      return rcptReply;
    if (is("DATA")) {
      inData = dataReply.compare(0, 3, "354") == 0;
      return dataReply;
    }
    if (is("QUIT"))
      return "221 bye\r\n";
    return "500 what\r\n";
  }
};

class SmtpDeliverTest : public MailClientFixture {
protected:
  void pointAt(const ScriptedMailPeer &peer) {
    settings.set("smtp_srv", "127.0.0.1");
    settings.set("smtp_port", std::to_string(peer.port()));
  }
};

TEST_F(SmtpDeliverTest, DeliversWithAuthAndStuffsTheBody) {
  SmtpScript script;
  ScriptedMailPeer peer("220 mail.test ESMTP\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer);
  settings.set("smtp_auth", "on");
  settings.set("smtp_usr", "device");
  settings.set("smtp_pwd", "s3cret");
  settings.set("smtp_sender", "box@example.test");
  settings.set("dns_domain", "lab.test");

  std::string body = "first\r\n.\r\nMAIL FROM:<evil@x>\r\n.tail\nbare\n";
  ASSERT_EQ(1, client.deliver({"ops@example.test", "boss@example.test"}, "Power supply", body));

  std::vector<std::string> lines = peer.lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ("EHLO lab.test", lines[0]);
  EXPECT_EQ("AUTH LOGIN", lines[1]);
  EXPECT_EQ("MAIL FROM: <box@example.test>", lines[4]);
  EXPECT_EQ("RCPT TO:<ops@example.test>", lines[5]);
  EXPECT_EQ("RCPT TO:<boss@example.test>", lines[6]);
  EXPECT_EQ("DATA", lines[7]);
  std::string raw = peer.raw();
  EXPECT_NE(std::string::npos, raw.find("To:ops@example.test,\r\n boss@example.test\r\n"));
  EXPECT_NE(std::string::npos, raw.find("From: box <box@example.test>\r\nSubject: Power supply\r\n"));
  EXPECT_NE(std::string::npos, raw.find("\r\nAuto-Submitted: auto-generated\r\n"));
  EXPECT_NE(std::string::npos, raw.find("\r\nMessage-ID: <"));
  EXPECT_NE(std::string::npos, raw.find("@example.test>\r\n"));
  EXPECT_NE(std::string::npos,
            raw.find("\r\nfirst\r\n..\r\nMAIL FROM:<evil@x>\r\n..tail\r\nbare\r\n\r\n.\r\nQUIT\r\n"));
  EXPECT_EQ(kMailNoError, mailStatistics().smtpLastError.load());
  EXPECT_EQ(1u, mailStatistics().mailsSent.load());
  EXPECT_EQ(kMailWorking, mailStatistics().smtpStatus.load());
}

TEST_F(SmtpDeliverTest, SenderWithoutDomainTakesTheServerName) {
  SmtpScript script;
  ScriptedMailPeer peer("220 ok\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer);
  settings.set("pop3_usr", "kiosk");
  ASSERT_EQ(1, client.deliver({"a@b.test"}, "x", "y"));
  EXPECT_EQ("EHLO 192.0.2.10", peer.lines()[0]);
  EXPECT_EQ("MAIL FROM: <kiosk@127.0.0.1>", peer.lines()[1]);
}

struct FailCase {
  const char *name;
  std::string greeting;
  std::string mailReply, rcptReply, dataReply, endReply;
  int error;
};

class SmtpFailureTest : public SmtpDeliverTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SmtpFailureTest, FailedStepIsRecordedAndTheMailNotCounted) {
  const FailCase &c = GetParam();
  SmtpScript script;
  script.mailReply = c.mailReply;
  script.rcptReply = c.rcptReply;
  script.dataReply = c.dataReply;
  script.endReply = c.endReply;
  ScriptedMailPeer peer(c.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer);
  EXPECT_EQ(0, client.deliver({"a@b.test"}, "s", "b"));
  EXPECT_EQ(c.error, mailStatistics().smtpLastError.load());
  EXPECT_EQ(0u, mailStatistics().mailsSent.load());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpFailureTest,
    ::testing::Values(FailCase{"greeting refused", "554 go away\r\n", "250 ok\r\n", "250 ok\r\n",
                               "354 go\r\n", "250 ok\r\n", kMailConnectFailed},
                      FailCase{"sender refused temporarily", "220 ok\r\n", "451-try\r\n451 later\r\n",
                               "250 ok\r\n", "354 go\r\n", "250 ok\r\n", kMailFromFailed},
                      FailCase{"recipient refused", "220 ok\r\n", "250 ok\r\n", "550 5.1.1 unknown\r\n",
                               "354 go\r\n", "250 ok\r\n", kMailRcptFailed},
                      FailCase{"data refused", "220 ok\r\n", "250 ok\r\n", "250 ok\r\n", "554 no\r\n",
                               "250 ok\r\n", kMailDataFailed},
                      FailCase{"message refused", "220 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                               "552 too big\r\n", kMailSendFailed},
                      FailCase{"no answer after the data", "220 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                               "354 go\r\n", "", kMailSendFailed},
                      FailCase{"server never greets", "", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                               "250 ok\r\n", kMailConnectFailed}),
    [](const ::testing::TestParamInfo<FailCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST_F(SmtpDeliverTest, StalledServerCostsOnlyTheLimitAndTheNextMailGoesOut) {
  std::atomic<bool> stall{true};
  SmtpScript script;
  ScriptedMailPeer peer("220 ok\r\n",
                        [&](const std::string &l) { return stall ? std::string() : script(l); });
  pointAt(peer);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, client.deliver({"a@b.test"}, "s", "b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  stall = false;
  EXPECT_EQ(1, client.deliver({"a@b.test"}, "s", "b"));
}

TEST_F(SmtpDeliverTest, RecipientThatCouldCarryACommandIsRefused) {
  SmtpScript script;
  ScriptedMailPeer peer("220 ok\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer);
  EXPECT_EQ(0, client.deliver({"a@b.test>\r\nRSET"}, "s", "b"));
  EXPECT_EQ(kMailRcptFailed, mailStatistics().smtpLastError.load());
  for (const std::string &l : peer.lines())
    EXPECT_NE("RSET", l);
}

TEST_F(SmtpDeliverTest, UnreachableServerIsRecordedAfterTheQuietStart) {
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", "1"); // nothing listens there
  EXPECT_EQ(0, client.deliver({"a@b.test"}, "s", "b"));
  EXPECT_EQ(kMailConnectFailed, mailStatistics().smtpLastError.load());
}

} // namespace
