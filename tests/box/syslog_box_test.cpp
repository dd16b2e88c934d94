// The syslog client in the simulated box: rsyslog in "lan" (imudp) parses the
// box's lines as RFC 3164 receivers do, and socat keeps the exact bytes of
// each datagram.
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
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

// The box's lines carry local time: a zone far from UTC (Nepal, +5:45, no
// summer time) shows a start line in UTC as hours off the stop line.
const std::vector<std::string> kBoxParams = {"syslog = on",
                                             std::string("syslog_ipa = ") + kLanIp,
                                             "syslog_upo = 514",
                                             "ntp = on",
                                             "ntp_server = 192.0.2.1",
                                             "ntp_tzone = NPT"};

// The seconds of the day of a line's "%h %e %T" time.
int secondOfDay(const std::string &line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("^<\\d+>[A-Z][a-z]{2} [ 1-3][0-9] (\\d\\d):(\\d\\d):(\\d\\d) ")))
    return -1;
  return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

// True when two lines' times lie within ten minutes of each other, across
// midnight too.
bool closeInTime(const std::string &a, const std::string &b) {
  int sa = secondOfDay(a);
  int sb = secondOfDay(b);
  int apart = std::abs(sa - sb);
  return sa >= 0 && sb >= 0 && std::min(apart, 86400 - apart) <= 600;
}

// The line of a text that holds what ("" when none does).
std::string lineWith(const std::string &text, const char *what) {
  size_t at = text.find(what);
  if (at == std::string::npos)
    return "";
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

class SyslogBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box_.name() << ":\n" << box_.logTail();
    box_.stop();
    if (!peerDir_.empty())
      removeTree(peerDir_);
  }

  // The box with the syslog client pointed at port 514 in "lan", where the
  // peer that `peer` starts (in the run directory, in the background) listens
  // before the daemon starts, so it hears the start line too.
  bool startBox(const std::string &peer) {
    if (!fixture_.addParams(kBoxParams)) {
      ADD_FAILURE() << fixture_.error();
      return false;
    }
    BoxOptions options;
    options.fixture = fixture_.path();
    options.lanSetup = lanPeersSetup(peer + " &", lanListens('u', 514));
    EXPECT_TRUE(box_.start(options)) << box_.startOutput();
    return box_.running() && box_.waitForStderr(kBanner, kBannerMs).has_value();
  }
  // The start line goes out at the end of start-up, the stop line at the
  // orderly stop; the peer hears both.
  void stopAfterConnect() {
    EXPECT_TRUE(
        box_.waitForStderr(std::regex("Connecting SysLog -> 192\\.0\\.2\\.1:514 fd:\\d+ done"), kLineMs));
    // An orderly stop of the daemon alone: the peers and their files stay
    // until the box goes.
    EXPECT_TRUE(box_.signalDaemon(SIGTERM));
    EXPECT_TRUE(box_.waitForExit(kLineMs).has_value());
  }
  // The settings are hidden from pages and agent, yet the start's save kept
  // them for the next start.
  void expectSettingsKept() {
    std::string file = readTextFile(box_.root() + "/etc/params.dat");
    for (const std::string &line : kBoxParams) {
      if (line.compare(0, 6, "syslog") == 0) {
        EXPECT_NE(file.find(" " + line + "\n"), std::string::npos) << line << "\n" << file;
      }
    }
  }

  FixtureCopy fixture_{"twophy"};
  Box box_;
  std::string peerDir_;
};

TEST_F(SyslogBox, RsyslogReadsPriorityHostAndTag) {
  char dir[] = "/tmp/vym-rsyslog-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  peerDir_ = dir;
  std::string log = peerDir_ + "/syslog.log";
  std::string conf = peerDir_ + "/rsyslog.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "global(workDirectory=\"%s\")\n"
          "module(load=\"imudp\")\n"
          "input(type=\"imudp\" address=\"%s\" port=\"514\")\n"
          "template(name=\"fields\" type=\"string\" "
          "string=\"%%pri%%~~%%hostname%%~~%%syslogtag%%~~%%msg%%~~%%rawmsg%%\\n\")\n"
          "*.* action(type=\"omfile\" file=\"%s\" template=\"fields\")\n",
          dir, kLanIp, log.c_str());
  fclose(f);
  ASSERT_TRUE(startBox("rsyslogd -n -f " + conf + " -i " + peerDir_ + "/rsyslogd.pid"));
  stopAfterConnect();
  ASSERT_TRUE(box_.waitFor([&] { return readTextFile(log).find("stopped") != std::string::npos; }, kLineMs))
      << readTextFile(log);
  // local1.notice (133) with the device's address as host. The unit is
  // right-aligned in 18 places, so an RFC 3164 parser finds blanks where it
  // looks for the tag: it reads none, and the unit and line number stay at
  // the head of the message text.
  std::string lines = readTextFile(log);
  std::smatch start, stop;
  const std::regex fields("(\\d+)~~(.*)~~(.*)~~(.*)~~(<133>[^\n]*)");
  std::string stopLine = lineWith(lines, "stopped~~");
  std::string startLine = lineWith(lines, "alive...~~");
  ASSERT_TRUE(std::regex_search(stopLine, stop, fields)) << lines;
  ASSERT_TRUE(std::regex_search(startLine, start, fields)) << lines;
  EXPECT_EQ(stop[1], "133");
  EXPECT_EQ(stop[2], "192.0.2.10");
  EXPECT_EQ(stop[3], "");
  EXPECT_TRUE(std::regex_match(
      stop[4].str(), std::regex(" *udp\\[ 522\\]: +\\d+: +\\d+\\.\\d\\d\\| I'm nus-twophy stopped")))
      << stop[4];
  EXPECT_TRUE(std::regex_match(stop[5].str(), kStopLine)) << stop[5];
  EXPECT_EQ(start[2], "192.0.2.10");
  EXPECT_TRUE(std::regex_match(start[5].str(), kStartLine)) << start[5];
  EXPECT_TRUE(closeInTime(start[5], stop[5])) << start[5] << "\n" << stop[5];
  expectSettingsKept();
}

TEST_F(SyslogBox, SocatSeesTheExactBytesOfEachLine) {
  ASSERT_TRUE(
      startBox("socat -u UDP-RECV:514,bind=" + std::string(kLanIp) + " OPEN:syslog.bytes,creat,append"));
  std::string capture = box_.runDir() + "/syslog.bytes";
  stopAfterConnect();
  ASSERT_TRUE(
      box_.waitFor([&] { return readTextFile(capture).find("stopped") != std::string::npos; }, kLineMs))
      << readTextFile(capture);
  // One datagram a line: no line end, no terminator, nothing after the text;
  // the start line first, in the same local time as the stop line.
  std::string bytes = readTextFile(capture);
  size_t stop = bytes.rfind("<133>");
  ASSERT_NE(stop, std::string::npos) << bytes;
  EXPECT_TRUE(std::regex_match(bytes.substr(stop), kStopLine)) << bytes;
  EXPECT_TRUE(std::regex_match(bytes.substr(0, stop), kStartLine)) << bytes;
  EXPECT_TRUE(closeInTime(bytes.substr(0, stop), bytes.substr(stop))) << bytes;
  expectSettingsKept();
}

} // namespace
