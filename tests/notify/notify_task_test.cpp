// The task "Notify" on its thread: the first mailbox poll after the start
// delay, "check now" answered within about a second instead of after the
// loop's 30-second wait, and a stop that leaves producers nothing to reach.
#include "vevevadezi/vym/notify/notify_task.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "mail/scripted_mail_peer.h"
#include "support/fake_settings.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/notify/mail_figures.h"

using namespace vym::notify;
using namespace vym::runtime;

namespace {

std::atomic<int64_t> tickOffset{0};

std::string emptyMailbox(const std::string &line) {
  if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0)
    return "+OK\r\n";
  if (line == "STAT")
    return "+OK 0 0\r\n";
  if (line == "LIST")
    return "+OK\r\n.\r\n";
  if (line == "QUIT")
    return "+OK bye\r\n";
  return "-ERR\r\n";
}

bool waitUntil(const std::function<bool()> &done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(NotifyTaskTest, CheckNowPollsWithinASecondAndAStoppedTaskTakesNoEvents) {
  ScriptedMailPeer peer("+OK ready\r\n", emptyMailbox);
  FakeSettings settings{
      {"pop3", "on"},           {"pop3_srv", "127.0.0.1"}, {"pop3_port", std::to_string(peer.port())},
      {"pop3_usr", "box"},      {"pop3_pwd", "pw"},        {"pop3_poll", "10"},
      {"ip_addr", "192.0.2.10"}};
  tickOffset = 0;
  resetTickClockForTesting(nullptr, [] { return monotonicTicks() + tickOffset.load(); });
  tickCount();
  ASSERT_TRUE(startNotifyTask(false));
  ASSERT_TRUE(waitUntil([] { return notifyTaskId() >= 0; }, 5000));
  // The driven clock runs fast until the start delay has passed and the first
  // poll came; then it runs at its own pace again.
  std::atomic<bool> polled{false};
  std::thread fastClock([&] {
    while (!polled.load()) {
      tickOffset += 100;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  bool firstPoll = peer.waitConnections(1, 5000);
  polled = true;
  fastClock.join();
  ASSERT_TRUE(firstPoll);
  EXPECT_TRUE(notifyQueue(kEventPlugged, 1)); // POP3 alone makes notification active
  ASSERT_TRUE(waitUntil([&] { return !peer.lines().empty() && peer.lines().back() == "QUIT"; }, 5000));
  // The e-mail page sees the plan: the next poll pop3_poll minutes after this one.
  EXPECT_LE(secondsToNextPoll(), 600);
  EXPECT_GE(secondsToNextPoll(), 590);

  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(postNotifyEvent(kEventPollNow));
  ASSERT_TRUE(peer.waitConnections(2, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));

  TaskMessage stop{0, MsgStop, 0, 0};
  ASSERT_EQ(0, TaskRegistry::postById(notifyTaskId(), &stop));
  ASSERT_TRUE(waitUntil([] { return notifyTaskId() < 0; }, 5000));
  EXPECT_EQ(0, secondsToNextPoll()) << "no task plans a poll";
  EXPECT_FALSE(notifyQueue(kEventPlugged, 1));
  EXPECT_FALSE(postNotifyEvent(kEventPlugged));
  ASSERT_TRUE(waitUntil([] { return TaskRegistry::findId("Notify") < 0; }, 5000));
  resetTickClockForTesting(nullptr, nullptr);
}

} // namespace
