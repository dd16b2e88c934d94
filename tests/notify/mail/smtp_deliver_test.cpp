// MailClient::deliver against a scripted SMTP server: the conversation, AUTH
// LOGIN with any prompt, dot-stuffed DATA, error replies and stalls.
#include <atomic>
#include <chrono>
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <vector>

#include "mail_client_fixture.h"
#include "scripted_mail_peer.h"
#include "support/case_name.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/notify/mail/mail_body.h"
#include "vevevadezi/vym/notify/mail/mail_header_out.h"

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

// The mail is declared UTF-8: a Latin-1 subject (repeated from a mail
// received) and a parameter's 0xFF byte in the body arrive replaced.
TEST_F(SmtpDeliverTest, SubjectAndBodyAreSentAsValidUtf8) {
  SmtpScript script;
  ScriptedMailPeer peer("220 ok\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer);
  ASSERT_EQ(1, client.deliver({"a@b.test"},
                              "Re: Gr\xFC\xDF"
                              "e",
                              "sys_name = box\xFF\r\n\xE2\x82\xAC ok\r\n"));
  std::string raw = peer.raw();
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_NE(std::string::npos, raw.find("Subject: " + encodedSubject("Re: Gr" + fffd + fffd + "e") + "\r\n"))
      << raw;
  EXPECT_NE(std::string::npos, raw.find("sys_name = box" + fffd + "\r\n\xE2\x82\xAC ok\r\n")) << raw;
  EXPECT_EQ(std::string::npos, raw.find('\xFF'));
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

// A stand-in for the S/MIME wrapper: its own MIME header and the body in
// capitals, or a failure.
int upperCaseWrapper(const char *inPath, vym::text::ByteBuffer *in, vym::text::ByteBuffer *out,
                     const char *outPath) {
  if (inPath != nullptr || outPath != nullptr || in == nullptr || out == nullptr)
    return 0;
  std::string text = "MIME-Version: 1.0\r\nContent-Type: application/x-test\r\n\r\n";
  for (int i = 0; i < in->length; ++i)
    text += static_cast<char>(toupper(in->data[i]));
  if (!out->reserve(static_cast<int>(text.size()) + 1))
    return 0;
  memcpy(out->data, text.data(), text.size());
  out->length = static_cast<int32_t>(text.size());
  return 1;
}
int failingWrapper(const char *, vym::text::ByteBuffer *, vym::text::ByteBuffer *, const char *) {
  return 0;
}

struct WrapCase {
  const char *name;
  const char *sign;
  SmimeWrapper wrapper;
  std::string content; // what follows the Auto-Submitted header line
};

class SmtpWrapTest : public SmtpDeliverTest, public ::testing::WithParamInterface<WrapCase> {
protected:
  void SetUp() override {
    SmtpDeliverTest::SetUp();
    memcpy(savedName_, productName(), sizeof savedName_);
    // Texts in the notice come from the product table: no line break of
    // theirs may start a header line.
    strcpy(productName(), "Box 4\r\nBcc: x");
  }
  void TearDown() override {
    setSmimeWrapper(nullptr);
    memcpy(productName(), savedName_, sizeof savedName_);
    SmtpDeliverTest::TearDown();
  }
  static char *productName() { return vym::config::productInfo().product_name; }

private:
  char savedName_[sizeof vym::config::ProductInfo::product_name];
};

// With `smtp_sign` the wrapper's text, with its own MIME header, replaces the
// plain one; a failed or missing wrapper sends a notice, never the body.
TEST_P(SmtpWrapTest, TheBodyIsWrappedOnlyWhenSigning) {
  const WrapCase &c = GetParam();
  settings.set("smtp_sign", c.sign);
  setSmimeWrapper(c.wrapper);
  SmtpScript script;
  ScriptedMailPeer peer("220 ok\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer);
  ASSERT_EQ(1, client.deliver({"a@b.test"}, "s", "Port 1\r\n.\r\nsecret\r\n"));
  std::string raw = peer.raw();
  size_t at = raw.find("Auto-Submitted: auto-generated\r\n");
  ASSERT_NE(std::string::npos, at) << raw;
  std::string content = raw.substr(at + strlen("Auto-Submitted: auto-generated\r\n"));
  EXPECT_EQ(c.content + "\r\n.\r\nQUIT\r\n", content);
}

const std::string kNotice = "\r\n\r\n  S/MIME failure.\r\n\r\n  Check the device configuration. For further "
                            "information; see: Box 4??Bcc: x User Manual.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Signing, SmtpWrapTest,
    ::testing::Values(WrapCase{"plain", "off", upperCaseWrapper,
                               "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\nPort 1\r\n..\r\nsecret\r\n"},
                      WrapCase{"wrapped", "on", upperCaseWrapper,
                               "MIME-Version: 1.0\r\nContent-Type: application/x-test\r\n\r\nPORT "
                               "1\r\n..\r\nSECRET\r\n"},
                      WrapCase{"wrapper failed", "on", failingWrapper, kNotice},
                      WrapCase{"no wrapper", "on", nullptr, kNotice}),
    [](const ::testing::TestParamInfo<WrapCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST_F(SmtpDeliverTest, UnreachableServerIsRecordedAfterTheQuietStart) {
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", "1"); // nothing listens there
  EXPECT_EQ(0, client.deliver({"a@b.test"}, "s", "b"));
  EXPECT_EQ(kMailConnectFailed, mailStatistics().smtpLastError.load());
}

} // namespace
