// The mail client of the simulated box against real servers in the "lan"
// namespace: Exim takes the box's mails (STARTTLS and AUTH LOGIN required)
// and delivers them into one maildir per recipient; Dovecot serves the maildir
// of "box" over POP3 (USER/PASS, APOP, POP3S), so the box's own mails to
// box@lab.test land in the mailbox it polls. A capture of port 25 in "lan"
// shows what went over the wire in clear. The last case turns S/MIME signing
// on and verifies the signed answer with openssl.
//
// One box serves every case, in order: the Notify task's 15-second start is
// paid once. The cases after the first poll trigger a poll through the e-mail
// page's "check now" and, where that page is missing, wait for the one-minute
// poll interval.
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "mail_world.h"

namespace {

// The first mails go out 15 s after the Notify task starts; polls that wait
// for the interval come a minute apart.
constexpr int kFirstPassMs = 60000;
constexpr int kPollMs = 90000;

// The two-PHY product (it has the mail feature) mailing through Exim with TLS
// and a login, its restart mail to the operator and to its own mailbox, and
// polling that mailbox over POP3S.
const std::vector<std::string> kMailParams = {
    "smtp_srv = 192.0.2.1", "smtp_ssl = on", "smtp_auth = on", "smtp_usr = device", "smtp_pwd = s3cret",
    "smtp_sender = box@lab.test", "mailto_1 = ops@lab.test", "noti_pup_1 = on", "mailto_2 = box@lab.test",
    "noti_pup_2 = on", "sys_name = lab-box", "pop3 = on", "pop3_srv = 192.0.2.1", "pop3_usr = box",
    "pop3_pwd = popsecret", "pop3_sec = 2", "pop3_port = 995", "pop3_poll = 1",
    // A byte that is not UTF-8, in the header box of every mail.
    "sys_descr = lab\xFF"};

// "Gr\xFC\xDF" is Latin-1; then 60 two-byte characters, so that the kept
// Subject ends inside one.
const std::string kLatinSubject = "cmd: get servicepage Gr\xFC\xDF"
                                  "ee " +
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 60; i++)
                                      s += "\xC3\xA9";
                                    return s;
                                  }();

class MailBox : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fixture = new FixtureCopy("twophy");
    if (!fixture->addParams(kMailParams)) {
      setupFailure = "fixture: " + fixture->error();
      return;
    }
    world = new MailWorld();
    if (!world->prepare()) {
      setupFailure = "mail world: " + world->failure();
      return;
    }
    // Before the daemon starts: a request from the operator, and two whose
    // header texts try to add a recipient or a command.
    world->seed("1000.A1.lab", mailText("ops@lab.test", "cmd: get status", "please\n"));
    world->seed("1001.A2.lab", mailText("ops@lab.test", "cmd: get status\rBcc: evil@lab.test", "twice\n"));
    world->seed("1002.A3.lab",
                mailText("ops@lab.test\rRCPT TO: evil@lab.test", "cmd: get status", "third\n"));
    // And the service page asked for by someone who is no configured recipient.
    world->seed("1003.A4.lab", mailText("guest@lab.test", "cmd: get servicepage", "hello\n"));
    // Once more with a Latin-1 Subject that, repeated as UTF-8, is cut inside
    // a character.
    world->seed("1004.A5.lab", mailText("latin@lab.test", kLatinSubject, "hallo\n"));
    // The mail servers listen before the daemon starts.
    box = new Box();
    BoxOptions options;
    options.fixture = fixture->path();
    options.kickOff = "5";
    options.lanSetup = world->lanSetup();
    if (!box->start(options))
      setupFailure = "box: " + box->startOutput() + "\nDovecot:\n" + world->dovecotLog();
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
    if (box != nullptr)
      box->stop();
    delete box;
    box = nullptr;
    delete fixture;
    fixture = nullptr;
  }
  void SetUp() override { ASSERT_EQ(setupFailure, ""); }
  void TearDown() override {
    if (HasFailure() && box != nullptr && world != nullptr)
      std::cerr << "box " << box->name() << ":\n"
                << box->logTail() << "\nExim:\n"
                << world->eximLog() << "\nDovecot:\n"
                << world->dovecotLog();
  }

  // The text of a parameter through the control channel.
  static std::string param(const std::string &name) {
    std::string answer = box->control({"param", name});
    if (answer.compare(0, name.size() + 1, name + "=") != 0)
      return "<" + answer + ">";
    return answer.substr(name.size() + 1);
  }
  static void setParam(const std::string &name, const std::string &value) {
    std::string answer = box->control({"param-set", name, value});
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << name << ": " << answer;
  }

  // Asks the box to poll now through its e-mail page; without that page the
  // poll interval brings the poll.
  static void checkNow() {
    runCommand(inLan(box->lanNamespace(), {"curl", "-s", "-o", "/dev/null", "--max-time", "5", "--data",
                                           "checknow=1", "http://192.0.2.10/network/email.html"}),
               10);
  }

  // The mails delivered to a local part whose Subject starts with prefix.
  static std::vector<std::string> deliveredWithSubject(const std::string &local, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &m : world->delivered(local))
      if (headerField(m, "Subject").compare(0, prefix.size(), prefix) == 0)
        out.push_back(m);
    return out;
  }

  // The TAN the restart mail to the operator carries.
  static std::string restartTan() {
    std::vector<std::string> restart = deliveredWithSubject("ops", "Restart ");
    std::smatch m;
    if (restart.empty() || !std::regex_search(restart[0], m, std::regex("\tTAN += ([A-Za-z0-9]{16})\n")))
      return "";
    return m[1];
  }

  inline static Box *box = nullptr;
  inline static MailWorld *world = nullptr;
  inline static FixtureCopy *fixture = nullptr;
  inline static std::string setupFailure;
};

TEST_F(MailBox, RestartMailArrivesWithItsHeadersAndSections) {
  ASSERT_TRUE(box->waitFor([] { return !deliveredWithSubject("ops", "Restart ").empty(); }, kFirstPassMs))
      << "no restart mail:\n"
      << world->eximLog();
  std::string mail = deliveredWithSubject("ops", "Restart ")[0];
  // Taken over TLS with a login, from the configured sender.
  std::string log = world->eximLog();
  EXPECT_TRUE(
      std::regex_search(log, std::regex("<= box@lab\\.test H=\\([^)]*\\) \\[192\\.0\\.2\\.10\\][^\n]* "
                                        "P=esmtpsa [^\n]*X=TLS1\\.2:[^\n]* A=login:device ")))
      << log;
  EXPECT_EQ(headerField(mail, "To"), "ops@lab.test, box@lab.test") << mail;
  EXPECT_EQ(headerField(mail, "From"), "box <box@lab.test>") << mail;
  EXPECT_TRUE(
      std::regex_match(headerField(mail, "Subject"),
                       std::regex("Restart Network USB Server 8-port, two Ethernet ports: \"lab-box\" "
                                  "\\(192\\.0\\.2\\.10\\) at \\d\\d\\.\\d\\d\\.\\d{4} "
                                  "\\d\\d:\\d\\d:\\d\\d .*")))
      << mail;
  EXPECT_TRUE(std::regex_match(headerField(mail, "Date"),
                               std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d "
                                          "[+-]\\d{4} .*")))
      << mail;
  EXPECT_EQ(headerField(mail, "MIME-Version"), "1.0") << mail;
  EXPECT_EQ(headerField(mail, "Content-Type"), "text/plain; charset=utf-8") << mail;
  // The body: the "#" box with its title, identity lines, the TAN (the
  // recipient is a configured one) and the device list.
  std::string body = bodyOf(mail);
  EXPECT_TRUE(std::regex_search(body, std::regex("\n##   Host name     : lab-box +##\n"))) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex("\n##   IPv4 address  : 192\\.0\\.2\\.10 +##\n"))) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex("\n##   Restart +##\n"))) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex("\tRestarts         : \\d+\n"))) << body;
  EXPECT_NE(restartTan(), "") << body;
  EXPECT_NE(body.find("\n=== USB Devices ==="), std::string::npos) << body;
  // The same mail went to the box's own mailbox (the second recipient).
  EXPECT_TRUE(
      box->waitFor([] { return world->eximLog().find("=> box <box@lab.test>") != std::string::npos; }, 10000))
      << world->eximLog();
}

TEST_F(MailBox, CommandsAreAnsweredOnceAndHostileHeaderTextsStayText) {
  // The first poll (POP3S) takes the seeded requests.
  ASSERT_TRUE(box->waitFor(
      [] { return world->seededGone("1000.A1.lab") && world->seededGone("1002.A3.lab"); }, kFirstPassMs))
      << "the seeded mails are still there";
  ASSERT_TRUE(
      box->waitFor([] { return deliveredWithSubject("ops", "Re: cmd: get status").size() >= 2; }, 10000));
  std::vector<std::string> replies = deliveredWithSubject("ops", "Re: cmd: get status");
  // Two replies: the plain request and the one with a carriage return in its
  // Subject. The one whose From hid a second command got none.
  ASSERT_EQ(replies.size(), 2u);
  std::string plain = replies[0].find("Bcc") == std::string::npos ? replies[0] : replies[1];
  std::string crafted = replies[0].find("Bcc") == std::string::npos ? replies[1] : replies[0];
  EXPECT_EQ(headerField(plain, "Subject"), "Re: cmd: get status") << plain;
  EXPECT_EQ(headerField(plain, "To"), "ops@lab.test") << plain;
  // The operator is a configured recipient: the reply carries the TAN.
  std::string tan = restartTan();
  ASSERT_NE(tan, "");
  EXPECT_NE(bodyOf(plain).find("\tTAN              = " + tan + "\n"), std::string::npos) << plain;
  EXPECT_TRUE(std::regex_search(bodyOf(plain), std::regex("\n##   get status +##\n"))) << plain;
  EXPECT_NE(bodyOf(plain).find("\n=== USB Devices ==="), std::string::npos) << plain;
  // The crafted Subject is one header line: no Bcc field, nobody else got it.
  EXPECT_TRUE(std::regex_match(headerField(crafted, "Subject"),
                               std::regex("Re: cmd: get status.?Bcc: evil@lab\\.test")))
      << crafted;
  EXPECT_EQ(headerField(crafted, "Bcc"), "<missing>") << crafted;
  EXPECT_TRUE(world->delivered("evil").empty());
  EXPECT_FALSE(std::regex_search(world->eximLog(), std::regex("(=>|->|for) [^\n]*evil@")))
      << world->eximLog();
  // POP3 over TLS logged in with USER/PASS.
  EXPECT_TRUE(std::regex_search(
      world->dovecotLog(),
      std::regex("pop3-login: (Info: )?Login: user=<box>, method=PLAIN, rip=192\\.0\\.2\\.10[^\n]*TLS")))
      << world->dovecotLog();
}

// The full status, with the thread table, to a sender who is no configured
// recipient: the TAN and every credential read "****".
TEST_F(MailBox, TheServicePageToAStrangerShowsTheThreadsButNoSecrets) {
  ASSERT_TRUE(box->waitFor([] { return !deliveredWithSubject("guest", "Re: cmd: get servicepage").empty(); },
                           kFirstPassMs))
      << "no reply";
  std::string mail = deliveredWithSubject("guest", "Re: cmd: get servicepage")[0];
  EXPECT_EQ(headerField(mail, "To"), "guest@lab.test") << mail;
  std::string body = bodyOf(mail);
  EXPECT_TRUE(std::regex_search(body, std::regex("\n##   FullStatus +##\n"))) << body;
  size_t threads = body.find("\n=== Thread info ===");
  ASSERT_NE(threads, std::string::npos) << body;
  EXPECT_LT(body.find("\n=== Memory info ==="), threads);
  EXPECT_LT(threads, body.find("\n=== Params info ==="));
  for (const char *task : {"Notify", "HTTPD", "UsbSrvd"})
    EXPECT_TRUE(std::regex_search(body.substr(threads),
                                  std::regex(std::string("\n +\\d+: *\\d+\\|") + task +
                                             " +\\| +\\d+/ -  \\| +\\d+::\\d\\d:\\d\\d:\\d\\d\n")))
        << task << " missing:\n"
        << body.substr(threads);
  EXPECT_NE(body.find("\tTAN              = ****\n"), std::string::npos) << body;
  EXPECT_EQ(body.find(restartTan()), std::string::npos) << body;
  for (const char *secret : {"s3cret", "popsecret"})
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
}

TEST_F(MailBox, NothingOfTheMailsGoesInClearWhenTlsIsAskedFor) {
  ASSERT_TRUE(box->waitFor([] { return deliveredWithSubject("ops", "Re: cmd: get status").size() >= 2; },
                           kFirstPassMs));
  std::string tan = restartTan();
  ASSERT_NE(tan, "");
  world->stopCapture();
  std::string wire = world->capture();
  // The capture holds the clear start of the sessions ...
  EXPECT_NE(wire.find("220 mail.test ESMTP"), std::string::npos);
  EXPECT_NE(wire.find("STARTTLS"), std::string::npos);
  // ... and nothing after STARTTLS: no login, envelope, header or body text.
  for (const std::string &secret : {tan, std::string("AUTH LOGIN"), std::string("ZGV2aWNl") /* "device" */,
                                    std::string("czNjcmV0") /* "s3cret" */, std::string("ops@lab.test"),
                                    std::string("Subject"), std::string("lab-box"), std::string("Restart")})
    EXPECT_EQ(wire.find(secret), std::string::npos) << "in clear: " << secret;
}

TEST_F(MailBox, ParametersSetByMailWithTheTanThenTheOldTanIsRefused) {
  std::string tan = restartTan();
  ASSERT_NE(tan, "") << "no restart mail";
  ASSERT_TRUE(box->waitFor([] { return world->seededGone("1002.A3.lab"); }, kFirstPassMs));
  // This poll logs in with APOP.
  setParam("pop3_sec", "1");
  setParam("pop3_port", "110");
  ASSERT_EQ(param("pop3_limit"), "4096");
  // Two set mails in one poll, in this order (the server lists new mails by
  // the time in their names): the first with the TAN, the second with the
  // same TAN, which the first renewed.
  world->seed("2000.B1.lab",
              mailText("ops@lab.test", "cmd: set parameters", "TAN = " + tan + "\npop3_limit = 2048\n"));
  world->seed("2001.B2.lab",
              mailText("ops@lab.test", "cmd: set parameters", "TAN = " + tan + "\npop3_limit = 1234\n"));
  checkNow();
  ASSERT_TRUE(box->waitFor(
      [] { return world->seededGone("2000.B1.lab") && world->seededGone("2001.B2.lab"); }, kPollMs))
      << "the mails stay";
  EXPECT_EQ(param("pop3_limit"), "2048");
  EXPECT_TRUE(std::regex_search(
      world->dovecotLog(),
      std::regex("pop3-login: (Info: )?Login: user=<box>, method=APOP, rip=192\\.0\\.2\\.10")))
      << world->dovecotLog();
  // A set mail is not answered.
  EXPECT_TRUE(deliveredWithSubject("ops", "Re: cmd: set").empty());
}

TEST_F(MailBox, TheBoxsOwnMailsInItsMailboxAreNeverAnswered) {
  // The restart mail to box@lab.test landed in the polled mailbox; the
  // polls took it without answering it (its sender is the box itself).
  ASSERT_TRUE(box->waitFor([] { return deliveredWithSubject("ops", "Re: cmd: get status").size() >= 2; },
                           kFirstPassMs));
  ASSERT_TRUE(box->waitFor([] { return world->mailboxMails().empty(); }, kPollMs))
      << world->mailboxMails().size() << " mails stay in the mailbox";
  std::string log = world->eximLog();
  size_t received = 0;
  for (size_t at = log.find("<= box@lab.test"); at != std::string::npos;
       at = log.find("<= box@lab.test", at + 1))
    ++received;
  // The restart mail and the four replies; nothing to box@lab.test but the
  // restart mail.
  EXPECT_EQ(received, 5u) << log;
  size_t toBox = 0;
  for (size_t at = log.find("=> box <box@lab.test>"); at != std::string::npos;
       at = log.find("=> box <box@lab.test>", at + 1))
    ++toBox;
  EXPECT_EQ(toBox, 1u) << log;
  EXPECT_TRUE(deliveredWithSubject("ops", "Re: Restart").empty());
}

// A command from an address without a mailbox: the reply bounces for real
// (Exim's delivery failure report, from the null sender, lands in the polled
// mailbox), and the box takes the bounce without answering it, so no loop
// of bounces and answers starts.
TEST_F(MailBox, ARealBounceOfAReplyIsTakenWithoutAnswer) {
  world->seed("3000.C1.lab", mailText("nobody@lab.test", "cmd: get status", "who am I\n"));
  checkNow();
  std::smatch bounce;
  std::string eximText;
  const std::regex received("(^|\n)[^\n]* ([0-9A-Za-z]+-[0-9A-Za-z]+-[0-9A-Za-z]+) <= <> ");
  ASSERT_TRUE(box->waitFor(
      [&] {
        eximText = world->eximLog();
        return std::regex_search(eximText, bounce, received) &&
               eximText.find(bounce[2].str() + " => box <box@lab.test>") != std::string::npos;
      },
      kPollMs))
      << world->eximLog();
  std::string bounceId = bounce[2];
  EXPECT_NE(world->eximLog().find("** nobody@lab.test"), std::string::npos) << world->eximLog();
  // The next poll takes the bounce; an answer would have gone out before
  // the mailbox was emptied.
  checkNow();
  ASSERT_TRUE(box->waitFor([] { return world->mailboxMails().empty(); }, kPollMs))
      << world->mailboxMails().size() << " mails stay in the mailbox";
  std::string log = world->eximLog();
  size_t bounceAt = log.find(bounceId + " <= <> ");
  ASSERT_NE(bounceAt, std::string::npos) << log;
  EXPECT_EQ(log.find("<= box@lab.test", bounceAt), std::string::npos) << "the bounce was answered:\n" << log;
  size_t bounces = 0;
  for (size_t at = log.find(" <= <> "); at != std::string::npos; at = log.find(" <= <> ", at + 1))
    ++bounces;
  EXPECT_EQ(bounces, 1u) << log;
}

// Every mail the box sent, as delivered, passes Python's strict mail parser:
// no defect in its structure or in any header, a Message-ID, plain text in
// UTF-8 that decodes.
TEST_F(MailBox, TheBoxsMailsPassAStrictParser) {
  ASSERT_TRUE(box->waitFor([] { return deliveredWithSubject("ops", "Re: cmd: get status").size() >= 2; },
                           kFirstPassMs));
  ASSERT_TRUE(box->waitFor([] { return !world->delivered("guest").empty(); }, kFirstPassMs));
  ASSERT_TRUE(box->waitFor([] { return !world->delivered("latin").empty(); }, kFirstPassMs));
  const char *script = R"PY(
import email, email.header, email.policy, os, re, sys
checked = 0
for top in sys.argv[1:]:
    for sub in ("new", "cur"):
        folder = os.path.join(top, sub)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                msg = email.message_from_bytes(f.read(), policy=email.policy.strict)
            problems = [str(d) for d in msg.defects]
            for key in msg.keys():
                header = msg[key]
                problems += ["%s: %s" % (key, d) for d in header.defects]
            if not re.fullmatch(r"<[^<>@\s]+@[^<>@\s]+>", str(msg.get("Message-ID", ""))):
                problems.append("Message-ID: %r" % msg.get("Message-ID"))
            if msg.get_content_type() == "multipart/signed":
                # A signed mail: its first part carries the text.
                if msg.get_payload()[0].get_content_type() != "text/plain":
                    problems.append("signed part: %s" % msg.get_payload()[0].get("Content-Type"))
            elif msg.get_content_type() != "text/plain" or msg.get_content_charset() != "utf-8":
                problems.append("Content-Type: %s" % msg.get("Content-Type"))
            if str(msg.get("MIME-Version", "")) != "1.0":
                problems.append("no MIME-Version 1.0")
            (msg.get_payload()[0] if msg.is_multipart() else msg).get_content()
            # Declared UTF-8, so UTF-8: the Subject's encoded words and the text.
            raw = email.message_from_bytes(open(path, "rb").read())
            try:
                for part, charset in email.header.decode_header(raw.get("Subject", "")):
                    if isinstance(part, bytes):
                        part.decode(charset or "ascii")
                text = raw.get_payload()[0] if raw.is_multipart() else raw
                text.get_payload(decode=True).decode("utf-8")
            except UnicodeDecodeError as e:
                problems.append("not UTF-8: %s" % e)
            if problems:
                print("FAIL", path, problems)
                sys.exit(1)
            checked += 1
print("checked", checked)
)PY";
  CommandResult r = runCommand({"python3", "-c", script, world->mailDir() + "/ops",
                                world->mailDir() + "/guest", world->mailDir() + "/latin"},
                               60);
  EXPECT_EQ(r.status, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("checked (\\d+)"))) << r.output;
  EXPECT_GE(std::stoi(m[1]), 4) << r.output;
}

// With `smtp_sign` on, the answer to the next command is S/MIME signed with
// the pair the box generated at its first start: openssl verifies it against
// the box's own certificate and gets the report back.
TEST_F(MailBox, WithSigningOnTheAnswerIsSignedWithTheBoxsPair) {
  ASSERT_TRUE(box->waitFor([] { return deliveredWithSubject("ops", "Re: cmd: get status").size() >= 2; },
                           kFirstPassMs));
  size_t before = deliveredWithSubject("ops", "Re: cmd: get status").size();
  setParam("smtp_sign", "on");
  world->seed("4000.S1.lab", mailText("ops@lab.test", "cmd: get status", "signed, please\n"));
  checkNow();
  ASSERT_TRUE(box->waitFor([&] { return deliveredWithSubject("ops", "Re: cmd: get status").size() > before; },
                           kPollMs))
      << "no answer";
  std::string mail = deliveredWithSubject("ops", "Re: cmd: get status").back();
  EXPECT_NE(headerField(mail, "Content-Type").find("multipart/signed"), std::string::npos) << mail;
  std::string file = fixture->path() + "/signed.eml", content = fixture->path() + "/signed.txt";
  writeFile(file, mail);
  CommandResult r = runCommand({"openssl", "cms", "-verify", "-text", "-purpose", "any", "-CAfile",
                                box->root() + "/flash/cert_srv.pem", "-in", file, "-out", content},
                               30);
  EXPECT_EQ(r.status, 0) << r.output << mail;
  EXPECT_NE(readTextFile(content).find("lab-box"), std::string::npos) << readTextFile(content);
  setParam("smtp_sign", "off");
}

} // namespace
