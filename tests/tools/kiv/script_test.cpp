// The script language's checks against a scripted peer: what a script
// expects must hold for it to pass, numbers compare by value, and a failure
// names its line and what came instead.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "kiv/codec.h"
#include "kiv/script.h"
#include "loopback_peer.h"

using namespace kiv;

namespace {

// Answers a hello with 40 rows, sends message 17 for row 2 port 3, then
// refuses a connect with 5/13.
void helloThenRefusal(int fd) {
  uint8_t h[16 + 34];
  if (!readFull(fd, h, 16))
    return;
  Bytes out = reply(0x101B, be32(h + 8), {0x00, 0x6b, 0, 0, 0x00, 0x6f, 0x00, 0x28});
  Bytes lost = message(kDeviceLost, 2, 3);
  out.insert(out.end(), lost.begin(), lost.end());
  writeFull(fd, out);
  if (!readFull(fd, h, sizeof h))
    return;
  writeFull(fd, encodeReplyHeader({0, 0x1019, be32(h + 8), 0, 5, 13}));
  readFull(fd, h, 1); // until the client goes
}

struct ScriptCase {
  const char *name;
  const char *script;
  bool passes;
  const char *failureMentions;
};

class Script : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Script, ChecksHoldOrNameTheirLine) {
  Peer peer(helloThenRefusal);
  ConnectOptions o;
  o.port = peer.portNumber();
  std::ostringstream out;
  ScriptRunner runner(o, out);
  std::string text = std::string("open\n") + GetParam().script + "close\n";
  bool ok = runner.runScript(text);
  EXPECT_EQ(ok, GetParam().passes) << runner.error() << "\n" << out.str();
  EXPECT_NE(runner.error().find(GetParam().failureMentions), std::string::npos) << runner.error();
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, Script,
    ::testing::Values(
        ScriptCase{"AllHold",
                   "hello 5\n"
                   "expect code=0x101b tag=0x5 status=0 rows=40 major=107 minor=111\n"
                   "expect-event 17 2 3\n"
                   "connect 2 3 me\n"
                   "expect code=4121 status=5 error=13\n",
                   true, ""},
        ScriptCase{"WrongFieldValue", "hello 5\nexpect rows=41\n", false, "line 3 (expect rows=41)"},
        ScriptCase{"MissingField", "hello 5\nexpect bitmap=0\n", false, "got no bitmap"},
        ScriptCase{"WrongMessage", "hello 5\nexpect-event 17 2 4\n", false, "port 3"},
        ScriptCase{"NoMessageExpected", "hello 5\nexpect-no-event 200\n", false, "unexpected message 17"},
        ScriptCase{"StillOpen", "hello 5\nexpect-closed 100\n", false, "still open"}),
    [](const ::testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

// A connection's wait for replies and for the server to take a request is
// the default unless its open names one.
TEST(ScriptOpen, WaitSetsTheReplyWait) {
  Peer peer(helloThenRefusal);
  ConnectOptions o;
  o.port = peer.portNumber();
  std::ostringstream out;
  ScriptRunner runner(o, out);
  ASSERT_TRUE(runner.runLine("open")) << runner.error();
  EXPECT_EQ(runner.current()->replyTimeoutMs(), kDefaultReplyMs);
  ASSERT_TRUE(runner.runLine("open second wait=60000")) << runner.error();
  EXPECT_EQ(runner.current()->replyTimeoutMs(), 60000);
}

} // namespace
