// MailClient::pollMailbox against a scripted POP3 server: logins, the list,
// headers and bodies whose sizes differ from the report, the reboot stop, and
// a server that stalls in the middle of a response.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "mail_client_fixture.h"
#include "scripted_mail_peer.h"
#include "vevevadezi/vym/notify/mail/apop.h"
#include "vevevadezi/vym/notify/mail/mail_lines.h"

using namespace vym::notify;

namespace {

// A mailbox of three mails. LIST reports sizes far below what is sent, and
// the mails hold lines that need dot-stuffing.
struct Pop3Script {
  // The text in angle brackets is the stamp the APOP digest is built from; the tests hand this
  // member to the peer, so a changed greeting reaches it.
  std::string greeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n";
  // Atomic because operator() runs on the peer's thread while the test flips it between passes.
  std::atomic<bool> stallInTop{false};
  std::map<int, std::string> mails = {
      {1, "From: Ops <ops@example.test>\r\nSubject: cmd: get status\r\n\r\nline one\r\n..\r\n...dots\r\n"},
      {2, "From: other@example.test\r\nSubject: second\r\n\r\nbody two\r\n"},
      {3, "From: third@example.test\r\nSubject: third\r\n\r\nbody three\r\n"}};

  static std::string headerOf(const std::string &mail) { return mail.substr(0, mail.find("\r\n\r\n") + 4); }

  std::string operator()(const std::string &line) {
    int n = 0;
    if (line == "USER box" || line == "PASS pw")
      return "+OK\r\n";
    if (line.rfind("APOP box ", 0) == 0)
      return line == "APOP box " + apopDigest("<1896.697170952@dbc.mtview.ca.us>", "pw") ? "+OK\r\n"
                                                                                         : "-ERR\r\n";
    if (line == "STAT")
      return "+OK 3 30\r\n";
    if (line == "LIST")
      return "+OK 3 messages\r\n1 3\r\n2 -7\r\n3 99999999999\r\n.\r\n";
    if (sscanf(line.c_str(), "TOP %d 0", &n) == 1) {
      // No '.' line follows, so the response never ends and the client can only give up on its
      // read limit.
      if (stallInTop)
        return "+OK\r\nFrom: x@y\r\n";
      std::string h = headerOf(mails[n]);
      // TOP sends the header fields with the blank line cut away and the '.' terminator after the
      // last field.
      return "+OK\r\n" + h.substr(0, h.size() - 2) + ".\r\n";
    }
    if (sscanf(line.c_str(), "RETR %d", &n) == 1)
      return "+OK\r\n" + mails[n] + ".\r\n";
    if (sscanf(line.c_str(), "DELE %d", &n) == 1)
      return "+OK deleted\r\n";
    if (line == "QUIT")
      return "+OK bye\r\n";
    return "-ERR unknown\r\n";
  }
};

// Records what it is handed; reads the body of mail 1; asks for a reboot at
// the mail named.
class RecordingClient : public MailClient {
public:
  // header() already holds the fields TOP fetched for this entry; only mail 1's body is fetched,
  // so RETR appears for it alone, and setting kActionReboot ends the pass after the current mail.
  int processMail(const Pop3Entry &entry) override {
    seen.push_back(std::to_string(entry.number) + ":" + header().from + ":" + header().subject);
    if (entry.number == 1)
      retrieveBody(entry, body);
    if (entry.number == rebootAt)
      pendingActions |= kActionReboot;
    return 0;
  }
  std::vector<std::string> seen;
  std::vector<std::string> body;
  int rebootAt = 0;
};

// The mails of the script as RecordingClient sees them, and the commands of a
// pass that reads the first and deletes all three.
const std::vector<std::string> kScriptMails = {"1:ops@example.test:cmd: get status",
                                               "2:other@example.test:second", "3:third@example.test:third"};
// USER and PASS because pop3_sec is 0; STAT and LIST precede any TOP, and each DELE follows that
// mail's TOP or RETR before the next mail is touched.
const std::vector<std::string> kEveryMailReadAndDeleted = {"USER box", "PASS pw", "STAT",   "LIST",
                                                           "TOP 1 0",  "RETR 1",  "DELE 1", "TOP 2 0",
                                                           "DELE 2",   "TOP 3 0", "DELE 3", "QUIT"};

class Pop3PollTest : public MailClientFixture {
protected:
  void SetUp() override {
    MailClientFixture::SetUp();
    // rec, not the fixture's client, runs the passes, so it takes the short pop3 limits for both
    // protocols.
    for (MailTimeouts *t : {&rec.pop3Timeouts(), &rec.smtpTimeouts()})
      *t = client.pop3Timeouts();
  }
  void pointAt(const ScriptedMailPeer &peer, const char *sec) {
    settings.set("pop3", "on");
    settings.set("pop3_srv", "127.0.0.1");
    settings.set("pop3_port", std::to_string(peer.port()));
    settings.set("pop3_usr", "box");
    settings.set("pop3_pwd", "pw");
    // pop3_sec 0 gives the USER/PASS login and 1 gives APOP, as the tests below expect.
    settings.set("pop3_sec", sec);
  }

  RecordingClient rec;
};

TEST_F(Pop3PollTest, EveryMailIsReadAndDeletedWhateverTheReportedSizes) {
  Pop3Script script;
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  // pollMailbox gives 1 for a pass that got through the mailbox and 0 when it ended early or did
  // not run.
  ASSERT_EQ(1, rec.pollMailbox());
  EXPECT_EQ(kScriptMails, rec.seen);
  // The stuffed lines .. and ...dots arrive with one dot fewer, and the blank line between header
  // and body is not part of the body.
  EXPECT_EQ((std::vector<std::string>{"line one", ".", "..dots"}), rec.body);
  EXPECT_EQ(kEveryMailReadAndDeleted, peer.lines());
  EXPECT_EQ(3u, mailStatistics().mailsRead.load());
  EXPECT_EQ(kMailWorking, mailStatistics().pop3Status.load());
  EXPECT_EQ(kMailNoError, mailStatistics().pop3LastError.load());
}

TEST_F(Pop3PollTest, ApopLogsInWithTheDigestOfTheGreetingStamp) {
  Pop3Script script;
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "1");
  ASSERT_EQ(1, rec.pollMailbox());
  EXPECT_EQ("APOP box " + apopDigest("<1896.697170952@dbc.mtview.ca.us>", "pw"), peer.lines()[0]);
}

TEST_F(Pop3PollTest, ApopWithoutStampSendsNoLogin) {
  Pop3Script script;
  // With <x> in place of the stamp the client sends no login at all and only says QUIT.
  script.greeting = "+OK ready <x>\r\n";
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "1");
  EXPECT_EQ(0, rec.pollMailbox());
  EXPECT_EQ(kMailApopStampFailed, mailStatistics().pop3LastError.load());
  EXPECT_EQ((std::vector<std::string>{"QUIT"}), peer.lines());
}

TEST_F(Pop3PollTest, ARebootRequestLeavesTheOtherMailsOnTheServer) {
  Pop3Script script;
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  rec.rebootAt = 1;
  rec.pollMailbox();
  std::vector<std::string> lines = peer.lines();
  // DELE 1 comes just before QUIT, so the mail that asked for the reboot is still deleted while
  // mails 2 and 3 are neither read nor deleted.
  EXPECT_EQ("DELE 1", lines[lines.size() - 2]);
  EXPECT_EQ("QUIT", lines.back());
  EXPECT_EQ(1u, rec.seen.size());
}

// A line longer than the line limit arrives in pieces; a piece that starts
// with '.' is data, not the end of the response, and the pieces join again.
TEST_F(Pop3PollTest, LinesLongerThanTheLineLimitAreNeitherEndsNorStuffed) {
  Pop3Script script;
  // 8 characters of name plus kMailLineMax - 8 letters fill the line limit exactly, so the
  // trailing '.' arrives as a piece of its own that looks like the terminator.
  std::string longHeader = "X-Long: " + std::string(kMailLineMax - 8, 'a') + ".";
  // The piece after the first kMailLineMax bytes starts with ..x, which would lose a dot if taken
  // for a new line; the expected body keeps it whole.
  std::string longBody = std::string(kMailLineMax, 'b') + "..x" + std::string(300, 'c');
  script.mails[1] = "From: Ops <ops@example.test>\r\n" + longHeader + "\r\nSubject: cmd: get status\r\n\r\n" +
                    longBody + "\r\nend\r\n";
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  ASSERT_EQ(1, rec.pollMailbox());
  EXPECT_EQ(kScriptMails, rec.seen);
  EXPECT_EQ((std::vector<std::string>{longBody, "end"}), rec.body);
  EXPECT_EQ(kEveryMailReadAndDeleted, peer.lines());
}

TEST_F(Pop3PollTest, ServerStallingInAResponseEndsThePassWithoutDeleting) {
  Pop3Script script;
  script.stallInTop = true;
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, rec.pollMailbox());
  // The fixture's short read limits end the stall well within 5 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(kMailScanFailed, mailStatistics().pop3LastError.load());
  for (const std::string &l : peer.lines())
    EXPECT_EQ(std::string::npos, l.find("DELE")) << l;
  // The next pass works again.
  script.stallInTop = false;
  // A failed pass leaves nothing behind that keeps the same client from reading the mailbox on the
  // next pass.
  EXPECT_EQ(1, rec.pollMailbox());
}

TEST_F(Pop3PollTest, GreetingThatIsNotOkEndsThePass) {
  Pop3Script script;
  ScriptedMailPeer peer("-ERR busy\r\n", [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  EXPECT_EQ(0, rec.pollMailbox());
  EXPECT_EQ(kMailConnectFailed, mailStatistics().pop3LastError.load());
  // After an -ERR greeting not one line is sent, not even QUIT.
  EXPECT_TRUE(peer.lines().empty());
}

TEST_F(Pop3PollTest, NothingHappensWithPop3Off) {
  Pop3Script script;
  ScriptedMailPeer peer(script.greeting, [&](const std::string &l) { return script(l); });
  pointAt(peer, "0");
  settings.set("pop3", "off");
  EXPECT_EQ(0, rec.pollMailbox());
  // The peer's connection count shows the client did not even connect.
  EXPECT_EQ(0, peer.connections());
}

} // namespace
