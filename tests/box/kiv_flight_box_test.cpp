// Big transfers through the project's own KIV client ("kiv", in the lan
// namespace): a client that pipelines 2 GiB of 16 MiB bulk OUT transfers to a
// loopback device without reading anything back. The device takes 64
// messages and then no more, so the transfers pile up unless something
// bounds them: usbfs's memory limit and what the daemon lets one client hold.
// The daemon's memory stays within a fixed bound above its idle figure, every
// transfer ends with a status, another client is served meanwhile, and the
// memory comes back once the client has gone.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>

#include "box_harness.h"

namespace {

constexpr int kTransfers = 128;
constexpr long kTransferBytes = 16L * 1024 * 1024;
// RSS above idle while the client pipelines: usbfs's 16 MiB, what one client
// may hold and one transfer being read (16 MiB each), buffers kept for
// reuse, and the allocator's slack.
constexpr long kPeakAboveIdleKb = 96 * 1024;
// RSS above idle once the client has gone: the kept buffers and the slack.
constexpr long kLeftAboveIdleKb = 24 * 1024;
const char kBoxAddress[] = "192.0.2.10";

// The daemon's resident set in KiB, -1 when it cannot be read.
long rssKb(pid_t pid) {
  std::string status = readTextFile("/proc/" + std::to_string(pid) + "/status");
  std::smatch m;
  if (!std::regex_search(status, m, std::regex("VmRSS:\\s+(\\d+) kB")))
    return -1;
  return atol(m[1].str().c_str());
}

class KivFlight : public ::testing::Test {
protected:
  void SetUp() override {
    fixture = std::make_unique<FixtureCopy>("twophy");
    ASSERT_TRUE(fixture->addParams({"kiv_heartbeat = 0"})) << fixture->error();
    BoxOptions options;
    options.fixture = fixture->path();
    options.watchdogSeconds = 300;
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs)) << box.logTail();
    std::string answer = box.control({"plug", "loopback", "1", "1.1", "FLIGHT"});
    ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    std::regex entry("row=(\\d+) state=present[^|]*port=(\\d+)");
    ASSERT_TRUE(box.waitFor(
        [&] {
          std::string t = box.control({"usb-table"});
          std::smatch m;
          if (!std::regex_search(t, m, entry))
            return false;
          row = atoi(m[1].str().c_str());
          port = atoi(m[2].str().c_str());
          return true;
        },
        15000))
        << box.control({"usb-table"});
    ASSERT_TRUE(box.waitFor([&] { return run("hello\n", "hello").status == 0; }, 30000)) << box.logTail();
  }

  // Runs a client script in the lan namespace.
  CommandResult run(const std::string &script, const std::string &name, int timeoutSeconds = 60) {
    std::string file = fixture->path() + "/" + name + ".kiv";
    if (!fixture->write(name + ".kiv", script))
      return {};
    return runCommand(
        {"ip", "netns", "exec", box.lanNamespace(), VYM_KIV, "--host", kBoxAddress, "script", file},
        timeoutSeconds);
  }

  std::string memory() { return box.control({"usbfs-memory"}); }

  std::unique_ptr<FixtureCopy> fixture;
  Box box;
  int row = -1;
  int port = -1;
};

TEST_F(KivFlight, PipelinedBigOutTransfersStayBoundedEndWithAStatusAndLeaveNothingBehind) {
  pid_t pid = box.daemonPid();
  long idle = rssKb(pid);
  ASSERT_GT(idle, 0);
  std::string r = std::to_string(row), p = std::to_string(port);
  // The client's sends wait while the daemon does not read it.
  std::string script = "open wait=60000\nhello\nconnect " + r + " " + p + "\nexpect status=0\n";
  for (int i = 1; i <= kTransfers; ++i)
    script += "bulk-out " + r + " " + p + " 1 " + std::to_string(kTransferBytes) +
              " async tag=" + std::to_string(i) + "\n";
  for (int i = 1; i <= kTransfers; ++i)
    script += "wait " + std::to_string(i) + "\n";

  std::atomic<bool> done{false};
  CommandResult flood;
  std::thread client([&] {
    flood = run(script, "flood", 600);
    done = true;
  });
  // Memory is sampled while the client sends; another client is served once
  // the first one's transfers are in the device.
  long peak = idle;
  bool otherServed = false;
  CommandResult other;
  while (!done) {
    long now = rssKb(pid);
    peak = std::max(peak, now);
    if (now > idle + kPeakAboveIdleKb) {
      // Unbounded: end the box before it takes the machine's memory.
      box.stop();
      break;
    }
    if (!otherServed && memory().find("used=0 ") == std::string::npos) {
      other =
          run("hello\nexpect status=0\nlist\nexpect status=0\nstatus " + r + " " + p + "\nexpect status=0\n",
              "other");
      otherServed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  client.join();
  ASSERT_LE(peak, idle + kPeakAboveIdleKb) << "RSS went from " << idle << " kB to " << peak << " kB";
  EXPECT_TRUE(otherServed);
  EXPECT_EQ(other.status, 0) << other.output;

  // Every transfer ended with its final answer: done (0) or refused for
  // memory (3, -ENOMEM).
  EXPECT_EQ(flood.status, 0) << flood.output.substr(0, 4000) << box.logTail();
  std::regex ended("codes=[^ ]*0x1008 .*error=(-?\\d+) .*status=(\\d+) tag=(\\d+)");
  int seen = 0;
  for (std::sregex_iterator it(flood.output.begin(), flood.output.end(), ended), end; it != end; ++it) {
    std::string status = (*it)[2].str(), error = (*it)[1].str();
    EXPECT_TRUE((status == "0" && error == "0") || (status == "3" && error == "-12"))
        << "tag " << (*it)[3].str() << ": " << status << "/" << error;
    ++seen;
  }
  EXPECT_EQ(seen, kTransfers) << flood.output.substr(0, 4000);

  // The client has gone: its transfers are dropped and the memory comes back.
  long left = -1;
  EXPECT_TRUE(box.waitFor(
      [&] {
        left = rssKb(pid);
        return memory().find("used=0 ") != std::string::npos && left <= idle + kLeftAboveIdleKb;
      },
      20000))
      << "idle " << idle << " kB, peak " << peak << " kB, after the close " << left << " kB; " << memory();
}

} // namespace
