// The SNTP client against a scripted UDP server on the loopback interface,
// with the wall clock faked: what is asked, which replies set the clock and
// how a configuration change takes effect.
#include "vevevadezi/vym/netsvc/sntp/sntp_task.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "netsvc/sntp/ntp_test_packets.h"
#include "support/case_name.h"
#include "support/fake_wall_clock.h"
#include "support/task_test_support.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"

using namespace vym::netsvc;
using namespace vym::runtime;

namespace {

// One UDP socket on 127.0.0.1 answering each request with the next scripted
// reply (an empty one, or none left: silence). With fromOtherPort the answer leaves from a
// second socket, as a stranger's datagram would.
class ScriptedServer {
public:
  ScriptedServer() {
    fd_ = bindLoopback(&port_);
    otherFd_ = bindLoopback(nullptr);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_.store(true);
    thread_.join();
    close(fd_);
    close(otherFd_);
  }
  uint16_t port() const { return port_; }
  void script(std::vector<uint8_t> reply, bool fromOtherPort = false) {
    std::lock_guard<std::mutex> guard(lock_);
    replies_.push_back({std::move(reply), fromOtherPort});
  }
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  bool waitForRequests(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
  }

private:
  struct Reply {
    std::vector<uint8_t> bytes;
    bool fromOtherPort;
  };
  static int bindLoopback(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (port != nullptr)
      *port = ntohs(a.sin_port);
    return fd;
  }
  void serve() {
    while (!stop_.load()) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      uint8_t buf[512];
      sockaddr_in from = {};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 0)
        continue;
      Reply reply;
      bool have = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.emplace_back(buf, buf + n);
        if (!replies_.empty()) {
          reply = replies_.front();
          replies_.erase(replies_.begin());
          have = true;
        }
        changed_.notify_all();
      }
      if (have && !reply.bytes.empty())
        sendto(reply.fromOtherPort ? otherFd_ : fd_, reply.bytes.data(), reply.bytes.size(), 0,
               reinterpret_cast<sockaddr *>(&from), len);
    }
  }

  int fd_ = -1;
  int otherFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Reply> replies_;
  std::vector<std::vector<uint8_t>> requests_;
  std::thread thread_;
};

// The task tests' replies carry half a second beyond the full second.
constexpr uint32_t kHalfSecond = 0x80000000u;

const uint32_t k2020 = 3786825600u; // 2020-01-01 00:00:00 in NTP seconds

// The settings the task reads, changed by the tests.
std::mutex settingsLock;
SntpSettings settings;

SntpSettings testSettings() {
  std::lock_guard<std::mutex> guard(settingsLock);
  return settings;
}

void setSettings(const SntpSettings &s) {
  std::lock_guard<std::mutex> guard(settingsLock);
  settings = s;
}

class SntpClient : public ::testing::Test {
protected:
  SntpClient() {
    SntpSettings s;
    s.on = true;
    s.server = "127.0.0.1";
    s.updateSeconds = 60;
    s.zoneKey = "CET/CEST (EU)";
    s.zoneLabel = "UTC+1:00 EU";
    setSettings(s);
    options_.settings = testSettings;
    options_.serverPort = server_.port();
    options_.replyWaitTicks = 500;
    options_.bindToInterface = false;
  }
  ~SntpClient() override {
    vym::net::setHostLookupForTesting(nullptr);
    vym::net::setResolverSettings(nullptr, nullptr);
    setLocalTimeZone(nullptr);
  }
  // One round on a task that is not started.
  int synchroniseOnce() {
    SntpTask *task = new SntpTask(nullptr, options_);
    int result = task->synchronise();
    delete task;
    return result;
  }

  ScriptedServer server_;
  FakeWallClock clock_{1000000000};
  SntpTask::Options options_;
};

TEST_F(SntpClient, GoodReplyStepsTheClockToItsWholeSecond) {
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  EXPECT_EQ(1, synchroniseOnce());
  std::vector<struct timeval> steps = clock_.steps();
  ASSERT_EQ(1u, steps.size());
  EXPECT_EQ(1577836800, steps[0].tv_sec);
  EXPECT_EQ(0, steps[0].tv_usec);
  std::vector<std::vector<uint8_t>> requests = server_.requests();
  ASSERT_EQ(1u, requests.size());
  std::vector<uint8_t> expected(kNtpPacketSize, 0);
  expected[0] = 0x0B;
  expected[2] = 4;
  EXPECT_EQ(expected, requests[0]);
}

struct RefusedCase {
  const char *name;
  std::vector<uint8_t> bytes;
  bool fromOtherPort;
};

class SntpClientRefuses : public SntpClient, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SntpClientRefuses, ReplyThatMustNotSetTheClock) {
  options_.replyWaitTicks = 30; // a refused datagram is no reply: the round waits it out
  server_.script(GetParam().bytes, GetParam().fromOtherPort);
  EXPECT_EQ(0, synchroniseOnce());
  EXPECT_TRUE(clock_.steps().empty());
}

std::vector<uint8_t> sizedReply(size_t n) {
  std::vector<uint8_t> r = ntpReply(0x24, 2, k2020, kHalfSecond);
  r.resize(n, 0);
  return r;
}

const RefusedCase kRefused[] = {
    {"47 bytes", sizedReply(47), false},
    {"49 bytes", sizedReply(49), false},
    {"client mode", ntpReply(0x23, 2, k2020, kHalfSecond), false},
    {"unsynchronised, time 0", ntpReply(0xE4, 0, 0, 0), false},
    {"kiss-o'-death", ntpReply(0x24, 0, k2020, kHalfSecond), false},
    {"stratum 16", ntpReply(0x24, 16, k2020, kHalfSecond), false},
    {"transmit time 0", ntpReply(0x24, 2, 0, 0), false},
    {"good reply from another port", ntpReply(0x24, 2, k2020, kHalfSecond), true},
};

INSTANTIATE_TEST_SUITE_P(Replies, SntpClientRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) {
                           return readableCaseName(info.index, info.param.name);
                         });

TEST_F(SntpClient, TimeBeyondTheReachOfTimeTIsNotSet) {
  // 2040-01-01 00:00:00 UTC: in the NTP era after 2036, and past the end of a
  // 32-bit time_t, where it would wrap to 1901.
  const uint32_t ntp2040 = 123010304u;
  server_.script(ntpReply(0x24, 2, ntp2040, kHalfSecond));
  bool fits = sizeof(time_t) >= 8;
  EXPECT_EQ(fits ? 1 : 0, synchroniseOnce());
  std::vector<struct timeval> steps = clock_.steps();
  ASSERT_EQ(fits ? 1u : 0u, steps.size());
  if (fits) {
    EXPECT_EQ(2208988800ll, static_cast<int64_t>(steps[0].tv_sec));
  }
}

// Where setting the time of day moves the tick count (the device counter
// follows the system clock), the lease's start moves with it, so the lease
// keeps its age.
std::atomic<int64_t> fakeTicks{1000};
class JumpingWallClock : public FakeWallClock {
public:
  int set(const struct timeval &value) override {
    fakeTicks += 500;
    return FakeWallClock::set(value);
  }
};

TEST_F(SntpClient, AStepThatMovesTheTickCountMovesTheLeaseStartWithIt) {
  resetTickClockForTesting(nullptr, [] { return fakeTicks.load(); });
  JumpingWallClock jumping;
  dhcpLeaseTick.store(tickCount() - 40);
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  EXPECT_EQ(1, synchroniseOnce());
  EXPECT_EQ(tickCount() - 40, dhcpLeaseTick.load());
  dhcpLeaseTick.store(0);
  resetTickClockForTesting(nullptr, nullptr);
}

TEST_F(SntpClient, RefusedStepCountsAsFailedRound) {
  clock_.refuseSteps(true);
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  EXPECT_EQ(0, synchroniseOnce());
}

TEST_F(SntpClient, NothingIsSentWhileSntpIsOffOrHasNoServer) {
  SntpSettings s = testSettings();
  s.on = false;
  setSettings(s);
  EXPECT_EQ(0, synchroniseOnce());
  s.on = true;
  s.server.clear();
  setSettings(s);
  EXPECT_EQ(0, synchroniseOnce());
  EXPECT_TRUE(server_.requests().empty());
}

// A dual-stack name: IPv6 first when asked for it, as the system's lookup does.
bool dualStackLookup(const char *, bool ipv6, vym::net::SockAddress *out) {
  return out->initText(ipv6 ? "2001:db8::123" : "127.0.0.1");
}
bool on() {
  return true;
}

TEST_F(SntpClient, DualStackServerNameIsReachedOverIPv4) {
  vym::net::setHostLookupForTesting(dualStackLookup);
  vym::net::setResolverSettings(on, on);
  SntpSettings s = testSettings();
  s.server = "ntp.example";
  setSettings(s);
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  EXPECT_EQ(1, synchroniseOnce());
  EXPECT_EQ(1u, clock_.steps().size());
}

TEST_F(SntpClient, TaskSetsZoneAndClockAtStartAndAgainOnConfigChange) {
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  server_.script(ntpReply(0x24, 2, k2020 + 3600, kHalfSecond));
  SntpTask *task = new SntpTask(nullptr, options_);
  ASSERT_GE(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(clock_.waitForSteps(1));
  SntpSettings s = testSettings();
  s.zoneKey = "NST/NDT (StJohns)";
  s.zoneLabel = "UTC-3:30 StJohns";
  setSettings(s);
  TaskMessage change = {0, MsgConfigChanged, 0, 0};
  ASSERT_EQ(1, TaskRegistry::postByName("NTP", &change));
  // The next round would come 60 s later; the change brings it at once.
  ASSERT_TRUE(clock_.waitForSteps(2));
  EXPECT_EQ("NST3:30NDT,M3.2.0,M11.1.0", localTimeZone());
  std::vector<struct timeval> steps = clock_.steps();
  ASSERT_EQ(2u, steps.size());
  EXPECT_EQ(1577836800, steps[0].tv_sec);
  EXPECT_EQ(1577836800 + 3600, steps[1].tv_sec);
  EXPECT_TRUE(stopAllTasks());
}

TEST_F(SntpClient, ConfigChangeWhileAReplyIsAwaitedStartsANewRoundAtOnce) {
  options_.replyWaitTicks = 6000; // a minute: the change, not the time-out, must end the wait
  server_.script({});             // the first request goes unanswered
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  SntpTask *task = new SntpTask(nullptr, options_);
  ASSERT_GE(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(server_.waitForRequests(1));
  TaskMessage change = {0, MsgConfigChanged, 0, 0};
  ASSERT_EQ(1, TaskRegistry::postByName("NTP", &change));
  EXPECT_TRUE(clock_.waitForSteps(1, 10000));
  EXPECT_EQ(2u, server_.requests().size());
  EXPECT_TRUE(stopAllTasks());
}

TEST_F(SntpClient, FailedRoundIsRetriedAfterTheRetryWait) {
  options_.retryMs = 50;
  options_.replyWaitTicks = 30;
  server_.script(sizedReply(47));
  server_.script(ntpReply(0x24, 2, k2020, kHalfSecond));
  SntpTask *task = new SntpTask(nullptr, options_);
  ASSERT_GE(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(clock_.waitForSteps(1));
  EXPECT_EQ(2u, server_.requests().size());
  EXPECT_EQ("CET-1CEST,M3.5.0,M10.5.0/3", localTimeZone());
  EXPECT_TRUE(stopAllTasks());
}

} // namespace
