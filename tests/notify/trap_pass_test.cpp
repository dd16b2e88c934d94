// The trap pass of the Notify task: what each event sends, the switches, the
// slots that wait for theirs, restart traps and the counters.
#include "vevevadezi/vym/notify/trap_pass.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fake_settings.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/notify/notify_core.h"

using namespace vym::notify;

namespace {

class RecordingTrapSender : public TrapSender {
public:
  RecordingTrapSender() { setTrapSender(this); }
  ~RecordingTrapSender() override { setTrapSender(nullptr); }
  bool sendEventTrap(int destination, const TrapVariables &v) override {
    if (destination == 0)
      events.push_back(v);
    return destination == 0 || secondWorks;
  }
  bool sendRestartTrap(int destination, bool cold, int life) override {
    if (destination == 0)
      restarts.push_back((cold ? "cold " : "warm ") + std::to_string(life));
    return destination == 0 || secondWorks;
  }
  std::vector<TrapVariables> events;
  std::vector<std::string> restarts;
  bool secondWorks = false;
};

struct VarCase {
  const char *name;
  uint32_t bits;
  std::string peer;
  int code;
  std::string text;
  bool usb;
};

class TrapVariablesTest : public ::testing::TestWithParam<VarCase> {};

TEST_P(TrapVariablesTest, CodeTextAndUsbTexts) {
  const VarCase &c = GetParam();
  NotifyEvent slot;
  slot.bits = c.bits;
  slot.port = 2;
  slot.manufacturer = "Acme";
  slot.product = "Stick";
  slot.serial = "S1";
  slot.peer = c.peer;
  TrapVariables v = trapVariablesFor(slot);
  EXPECT_EQ(c.code, v.code);
  EXPECT_EQ(c.text, v.text);
  EXPECT_EQ(2, v.port);
  EXPECT_EQ(c.usb, v.usb);
  EXPECT_EQ(c.usb ? "Acme" : "", v.manufacturer);
}

INSTANTIATE_TEST_SUITE_P(
    Events, TrapVariablesTest,
    ::testing::Values(
        VarCase{"taken", kEventTaken, "pc1 192.0.2.7", 5, "device connected: pc1 192.0.2.7", true},
        VarCase{"taken without owner", kEventTaken, "-?-", 5, "device connected: ", true},
        VarCase{"released", kEventReleased, "", 6, "device disconnected", true},
        VarCase{"plugged", kEventPlugged, "", 3, "device attached", true},
        VarCase{"unplugged", kEventUnplugged, "", 4, "device detached", true},
        VarCase{"power", kEventPower, "", 11, "power supply event", false},
        VarCase{"card in", kEventCardIn, "", 12, " SDCard is plugged in", false},
        VarCase{"card read-only", kEventCardReadOnly, "", 16, " SDCard is write protected", false},
        VarCase{"link", kEventLink, "", 17, "network link event", false},
        VarCase{"other", 0x40, "", 1, "device unknown event", true}),
    [](const ::testing::TestParamInfo<VarCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

class TrapPassTest : public ::testing::Test {
protected:
  void SetUp() override {
    trapsSent[0] = 0;
    trapsSent[1] = -1;
    core.linkSettleWait = [this](int64_t t) { waited.push_back(t); };
  }
  void TearDown() override { trapsSent[0] = trapsSent[1] = -1; }

  FakeSettings settings{{"trapdev", "on"}, {"trap_pwr", "off"}, {"life", "12"}};
  RecordingTrapSender sender;
  NotifyCore core{true};
  std::vector<int64_t> waited;
};

TEST_F(TrapPassTest, DisallowedSlotWaitsForItsSwitchAndIsDroppedWhenReused) {
  core.ring.store(kEventPlugged, 1, NotifyTexts());
  core.ring.store(kEventPower, 3, NotifyTexts());
  core.sendTraps(kEventPlugged | kEventPower);
  ASSERT_EQ(1u, sender.events.size());
  EXPECT_EQ(3, sender.events[0].code);
  EXPECT_EQ(0x2u, core.ring.trapPending);
  EXPECT_EQ(1, trapsSent[0].load());
  EXPECT_EQ(-1, trapsSent[1].load());

  settings.set("trap_pwr", "on");
  core.sendTraps(kEventPower);
  ASSERT_EQ(2u, sender.events.size());
  EXPECT_EQ(11, sender.events[1].code);
  EXPECT_FALSE(sender.events[1].usb);

  settings.set("trap_pwr", "off");
  core.ring.store(kEventPower, 3, NotifyTexts());
  for (int i = 0; i < EventRing::kSlots; ++i)
    core.ring.store(kEventPlugged, i, NotifyTexts()); // slot 2 is reused
  settings.set("trap_pwr", "on");
  core.sendTraps(kEventPower | kEventPlugged);
  for (size_t i = 2; i < sender.events.size(); ++i)
    EXPECT_NE(11, sender.events[i].code);
  EXPECT_TRUE(waited.empty());
}

TEST_F(TrapPassTest, LinkTrapsWaitForTheLinkToSettle) {
  settings.set("trap_lnk", "on");
  core.ring.store(kEventLink, 0x11, NotifyTexts());
  core.sendTraps(kEventLink);
  EXPECT_EQ((std::vector<int64_t>{50}), waited);
  ASSERT_EQ(1u, sender.events.size());
  EXPECT_EQ(17, sender.events[0].code);
}

TEST_F(TrapPassTest, EventsArrivingDuringTheLinkWaitJoinTheRunningPass) {
  settings.set("trap_lnk", "on");
  int calls = 0;
  int depth = 0;
  int deepest = 0;
  core.linkSettleWait = [&](int64_t t) {
    waited.push_back(t);
    deepest = std::max(deepest, ++depth);
    // The wait serves the task's messages: a further event arrives and its
    // handler asks for traps again.
    if (calls++ == 0) {
      core.ring.store(kEventUnplugged, 2, NotifyTexts());
      core.sendTraps(kEventUnplugged);
    }
    --depth;
  };
  core.ring.store(kEventLink, 0x11, NotifyTexts());
  core.sendTraps(kEventLink);
  // One pass at a time: the nested request made the running pass go round
  // once more instead of starting a pass of its own inside the wait.
  EXPECT_EQ(1, deepest);
  EXPECT_EQ((std::vector<int64_t>{50, 50}), waited);
  ASSERT_EQ(2u, sender.events.size());
  EXPECT_EQ(17, sender.events[0].code);
  EXPECT_EQ(4, sender.events[1].code);
}

TEST_F(TrapPassTest, RestartTrapIsColdOrWarmAndNeedsItsSwitch) {
  const struct {
    bool trappup;
    int kickOff;
    const char *sent;
  } cases[] = {{true, 0, "cold 12"}, {true, -1, "cold 12"}, {true, 3, "warm 12"}, {false, 3, ""}};
  for (const auto &c : cases) {
    sender.restarts.clear();
    settings.set("trappup", c.trappup ? "on" : "off");
    vym::runtime::KickOff = c.kickOff;
    core.sendTraps(kEventRestart);
    EXPECT_EQ(c.sent, sender.restarts.empty() ? "" : sender.restarts[0]) << c.kickOff;
  }
  vym::runtime::KickOff = -1;
}

TEST_F(TrapPassTest, TrapsOffClearsThePendingTraps) {
  NotifyCore off(false);
  off.ring.store(kEventPlugged, 1, NotifyTexts());
  EXPECT_EQ(0, off.sendTraps(kEventPlugged));
  EXPECT_EQ(0u, off.ring.trapPending);
  EXPECT_EQ(1u, off.ring.mailPending);
  EXPECT_TRUE(sender.events.empty());
}

TEST_F(TrapPassTest, OnlyTrapsThatWentOutAreCounted) {
  trapsSent[1] = 0;
  sender.secondWorks = false;
  core.ring.store(kEventPlugged, 1, NotifyTexts());
  core.sendTraps(kEventPlugged);
  EXPECT_EQ(1, trapsSent[0].load());
  EXPECT_EQ(0, trapsSent[1].load());
}

} // namespace
