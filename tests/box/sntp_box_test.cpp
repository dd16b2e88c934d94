// The SNTP client of the daemon in the simulated box against chrony in "lan":
// the clock step the box records (the host's clock never moves), the zone of
// ntp_tzone applied to the box's formatted local time, and what tshark
// decodes of the exchange on the wire.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kSyncWaitMs = 40000; // a failed round is retried 15 s later

// A background process of the test, ended and reaped with the object.
class Peer {
public:
  explicit Peer(const std::vector<std::string> &argv) : pid(spawnBackground(argv)) {}
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid;
};

// Fields of "key=value" words in a control answer.
std::string field(const std::string &answer, const std::string &key) {
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex("(?:^| )" + key + "=(\\S*)")))
    return "";
  return m[1];
}

int64_t hostSeconds() {
  return static_cast<int64_t>(time(nullptr));
}

// The UTC offset ("+hhmm") the system's zone file gives at t.
std::string zoneFileOffset(const char *zone, int64_t t) {
  CommandResult r =
      runCommand({"env", std::string("TZ=:") + zone, "date", "-d", "@" + std::to_string(t), "+%z"}, 10);
  return r.output.substr(0, r.output.find('\n'));
}

class SntpBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  std::vector<std::string> inLan(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // chronyd serving its own clock on 192.0.2.1 without ever setting it.
  std::vector<std::string> chrony() {
    std::string conf = box.runDir() + "/chrony.conf";
    FILE *f = fopen(conf.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      fprintf(f,
              "local stratum 8\nallow all\nport 123\ncmdport 0\nbindcmdaddress /\nbindaddress 192.0.2.1\n"
              "user root\npidfile %s/chrony.pid\ndriftfile %s/chrony.drift\n",
              box.runDir().c_str(), box.runDir().c_str());
      fclose(f);
    }
    return inLan({"chronyd", "-d", "-x", "-f", conf});
  }

  Box box;
};

TEST_F(SntpBox, ChronySetsTheRecordedClockAndTheZoneAppliesToLocalTime) {
  FixtureCopy fixture("plain");
  ASSERT_TRUE(fixture.addParams({"ntp = on", "ntp_server = 192.0.2.1", "ntp_tzone = NST/NDT (StJohns)"}))
      << fixture.error();
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();

  // The exchange on the wire, decoded by tshark; it listens before the server
  // starts, so it sees the round that succeeds.
  std::string out = box.runDir() + "/ntp.out", err = box.runDir() + "/ntp.err";
  Peer capture(
      {"sh", "-c",
       "exec ip netns exec \"$0\" tshark -l -i box-eth0 -f 'udp port 123' -T fields -E separator=, -e "
       "ip.src -e ntp.flags.vn -e ntp.flags.mode -e ntp.stratum -e _ws.malformed -e _ws.expert >\"$1\" "
       "2>\"$2\"",
       box.lanNamespace(), out, err});
  ASSERT_GT(capture.pid, 0);
  ASSERT_TRUE(
      box.waitFor([&] { return readTextFile(err).find("Capture started") != std::string::npos; }, 30000))
      << readTextFile(err);
  int64_t beforeServer = hostSeconds();
  Peer server(chrony());
  ASSERT_GT(server.pid, 0);

  std::string clock;
  ASSERT_TRUE(box.waitFor(
      [&] {
        clock = box.control({"wall-clock"});
        return field(clock, "steps") != "" && field(clock, "steps") != "0";
      },
      kSyncWaitMs))
      << clock;
  // The step is chrony's time (the host's clock, which it serves) in whole
  // seconds, taken between the server's start and now; the host's own clock
  // was never set. (A second either way for the rounding.)
  std::string last = field(clock, "last");
  std::smatch step;
  ASSERT_TRUE(std::regex_match(last, step, std::regex("(\\d+)\\.(\\d{6})"))) << clock;
  int64_t stepSeconds = std::stoll(step[1]);
  EXPECT_GE(stepSeconds, beforeServer - 1) << clock;
  EXPECT_LE(stepSeconds, hostSeconds() + 1) << clock;
  EXPECT_EQ("000000", step[2].str());
  EXPECT_EQ("NST3:30NDT,M3.2.0,M11.1.0", field(clock, "zone")) << clock;

  // The box's time of day, formatted in its zone, against the zone file of
  // the same place.
  std::string local = box.control({"local-time"});
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(
      local, parts,
      std::regex("(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) ([+-]\\d{4}) (N[SD]T)")))
      << local;
  int64_t now = hostSeconds();
  EXPECT_EQ(zoneFileOffset("America/St_Johns", now), parts[7].str()) << local;
  struct tm fields = {};
  fields.tm_year = std::stoi(parts[1]) - 1900;
  fields.tm_mon = std::stoi(parts[2]) - 1;
  fields.tm_mday = std::stoi(parts[3]);
  fields.tm_hour = std::stoi(parts[4]);
  fields.tm_min = std::stoi(parts[5]);
  fields.tm_sec = std::stoi(parts[6]);
  int offset = std::stoi(parts[7].str().substr(1, 2)) * 3600 + std::stoi(parts[7].str().substr(3, 2)) * 60;
  int64_t utc = static_cast<int64_t>(timegm(&fields)) - (parts[7].str()[0] == '-' ? -offset : offset);
  // The box's clock runs on from its step and lags the host's (the step
  // dropped the fraction and the reply's way to the box).
  EXPECT_GE(utc, stepSeconds) << local;
  EXPECT_LE(utc, now + 1) << local;

  // tshark: version-1 client requests from the box, server replies, nothing
  // malformed.
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(out).find("192.0.2.1,") != std::string::npos; }, 10000))
      << readTextFile(out) << readTextFile(err);
  std::string lines = readTextFile(out);
  EXPECT_NE(lines.find("192.0.2.10,1,3,0,,"), std::string::npos) << lines;
  EXPECT_TRUE(std::regex_search(lines, std::regex("192\\.0\\.2\\.1,1,4,8,,"))) << lines;
  EXPECT_EQ(lines.find("alformed"), std::string::npos) << lines;
}

} // namespace
