// The syslog client in the simulated box: rsyslog in "lan" (imudp) parses the
// box's lines as RFC 3164 receivers do, and socat keeps the exact bytes of
// each datagram.
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kLineMs = 30000;
constexpr const char *kLanIp = "192.0.2.1";
// The start and stop lines, byte for byte but for the time and the uptime.
const std::string kHead = "<133>[A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d 192\\.0\\.2\\.10 {16}udp\\[ ";
const std::regex kStopLine(kHead + "522\\]: {1,2}\\d+: +\\d+\\.\\d\\d\\| I'm nus-twophy stopped");
const std::regex
    kStartLine(kHead + "546\\]: {1,2}\\d+: +\\d+\\.\\d\\d\\| I'm nus-twophy@192\\.0\\.2\\.10 alive\\.\\.\\.");

class SyslogBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box_.name() << ":\n" << box_.logTail();
    box_.stop();
    if (peer_ > 0) {
      kill(peer_, SIGTERM);
      waitpid(peer_, nullptr, 0);
    }
  }

  // The box with the syslog client pointed at port 514 in "lan"; the peer is
  // started by listen() between the box's start and its syslog step.
  bool startBox(const std::function<bool()> &listen) {
    if (!fixture_.addParams({"syslog = on", std::string("syslog_ipa = ") + kLanIp, "syslog_upo = 514"})) {
      ADD_FAILURE() << fixture_.error();
      return false;
    }
    BoxOptions options;
    options.fixture = fixture_.path();
    // The peer needs the lan namespace, which exists once the box starts; the
    // client's first line comes at the end of start-up, after the banner.
    EXPECT_TRUE(box_.start(options)) << box_.startOutput();
    return box_.running() && listen() && box_.waitForStderr(kBanner, kBannerMs).has_value();
  }
  // The client's start line goes out as start-up ends, mostly before the peer
  // can listen (the lan namespace comes with the box), on a busy machine
  // after; its stop line, at the orderly stop, is the one the peers read.
  void stopAfterConnect() {
    EXPECT_TRUE(
        box_.waitForStderr(std::regex("Connecting SysLog -> 192\\.0\\.2\\.1:514 fd:\\d+ done"), kLineMs));
    // An orderly stop of the daemon alone: the peers and their files stay
    // until the box goes.
    EXPECT_TRUE(box_.signalDaemon(SIGTERM));
    EXPECT_TRUE(box_.waitForExit(kLineMs).has_value());
  }
  bool listening(const std::string &port) {
    return box_.waitFor(
        [&] {
          CommandResult r = runCommand({"ip", "netns", "exec", box_.lanNamespace(), "ss", "-Hlun"}, 10);
          return r.output.find(std::string(kLanIp) + ":" + port) != std::string::npos;
        },
        kLineMs);
  }

  FixtureCopy fixture_{"twophy"};
  Box box_;
  pid_t peer_ = -1;
};

TEST_F(SyslogBox, RsyslogReadsPriorityHostAndTag) {
  std::string log;
  ASSERT_TRUE(startBox([&] {
    std::string dir = box_.runDir();
    log = dir + "/syslog.log";
    std::string conf = dir + "/rsyslog.conf";
    FILE *f = fopen(conf.c_str(), "w");
    if (f == nullptr)
      return false;
    fprintf(f,
            "global(workDirectory=\"%s\")\n"
            "module(load=\"imudp\")\n"
            "input(type=\"imudp\" address=\"%s\" port=\"514\")\n"
            "template(name=\"fields\" type=\"string\" "
            "string=\"%%pri%%~~%%hostname%%~~%%syslogtag%%~~%%msg%%~~%%rawmsg%%\\n\")\n"
            "*.* action(type=\"omfile\" file=\"%s\" template=\"fields\")\n",
            dir.c_str(), kLanIp, log.c_str());
    fclose(f);
    peer_ = spawnBackground({"ip", "netns", "exec", box_.lanNamespace(), "rsyslogd", "-n", "-f", conf, "-i",
                             dir + "/rsyslogd.pid"});
    return peer_ > 0 && listening("514");
  }));
  stopAfterConnect();
  ASSERT_TRUE(box_.waitFor([&] { return readTextFile(log).find("stopped") != std::string::npos; }, kLineMs))
      << readTextFile(log);
  // The stop line is the last; the start line may come before it.
  std::string lines = readTextFile(log);
  std::string line = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  // local1.notice (133) with the device's address as host. The unit is
  // right-aligned in 18 places, so an RFC 3164 parser finds blanks where it
  // looks for the tag: it reads none, and the unit and line number stay at
  // the head of the message text.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex("(\\d+)~~(.*)~~(.*)~~(.*)~~(<133>[^\n]*)"))) << line;
  EXPECT_EQ(m[1], "133");
  EXPECT_EQ(m[2], "192.0.2.10");
  EXPECT_EQ(m[3], "");
  EXPECT_TRUE(std::regex_match(
      m[4].str(), std::regex(" *udp\\[ 522\\]: +\\d+: +\\d+\\.\\d\\d\\| I'm nus-twophy stopped")))
      << m[4];
  EXPECT_TRUE(std::regex_match(m[5].str(), kStopLine)) << m[5];
}

TEST_F(SyslogBox, SocatSeesTheExactBytesOfEachLine) {
  std::string capture;
  ASSERT_TRUE(startBox([&] {
    capture = box_.runDir() + "/syslog.bytes";
    peer_ =
        spawnBackground({"ip", "netns", "exec", box_.lanNamespace(), "socat", "-u",
                         std::string("UDP-RECV:514,bind=") + kLanIp, "OPEN:" + capture + ",creat,append"});
    return peer_ > 0 && listening("514");
  }));
  stopAfterConnect();
  ASSERT_TRUE(
      box_.waitFor([&] { return readTextFile(capture).find("stopped") != std::string::npos; }, kLineMs))
      << readTextFile(capture);
  // One datagram a line: no line end, no terminator, nothing after the text.
  // The start line may come first.
  std::string bytes = readTextFile(capture);
  size_t stop = bytes.rfind("<133>");
  ASSERT_NE(stop, std::string::npos) << bytes;
  EXPECT_TRUE(std::regex_match(bytes.substr(stop), kStopLine)) << bytes;
  if (stop > 0) {
    EXPECT_TRUE(std::regex_match(bytes.substr(0, stop), kStartLine)) << bytes;
  }
}

} // namespace
