#include "vevevadezi/vym/daemon/link_watch.h"

#include <gtest/gtest.h>

using namespace vym::daemon;

namespace {

TEST(LinkWatch, CompleteAndInitialWords) {
  EXPECT_EQ(completeLinkWord(353, 4), 0x11u);
  EXPECT_EQ(completeLinkWord(340, 4), 0x10u);
  EXPECT_EQ(completeLinkWord(340, 0), 0x01u);
  EXPECT_EQ(completeLinkWord(340, 31), 0x80000000u);
  EXPECT_EQ(completeLinkWord(340, 32), 0x10u); // no such PHY address
  EXPECT_EQ(initialLinkWord(353), 0x11u);
  EXPECT_EQ(initialLinkWord(340), 0x10u);
}

TEST(LinkWatch, LinkWordActions) {
  struct Case {
    const char *name;
    uint32_t word, last, complete;
    bool dispLnk, beepLnk;
    bool changed, notify;
    int displayFlags, relayEvent;
    bool beep;
  } cases[] = {
      {"unchanged and complete", 0x11, 0x11, 0x11, true, true, false, false, 0, 0, false},
      {"one PHY lost", 0x10, 0x11, 0x11, true, false, true, true, kDisplayAddBlinking, kRelayLinkUp, false},
      {"one PHY lost, beeper on", 0x10, 0x11, 0x11, true, true, true, true, kDisplayAddBlinking, kRelayLinkUp,
       true},
      {"still incomplete beeps every second", 0x10, 0x10, 0x11, true, true, false, false, 0, 0, true},
      {"all links lost", 0x00, 0x11, 0x11, true, false, true, true, kDisplayAddBlinking, kRelayLinkDown,
       false},
      {"link back", 0x11, 0x00, 0x11, true, true, true, true, kDisplayRemove, kRelayLinkUp, false},
      {"display off", 0x00, 0x10, 0x10, false, false, true, true, 0, kRelayLinkDown, false},
      {"single PHY back", 0x10, 0x00, 0x10, true, true, true, true, kDisplayRemove, kRelayLinkUp, false},
  };
  for (const auto &c : cases) {
    LinkWordActions a = linkWordActions(c.word, c.last, c.complete, c.dispLnk, c.beepLnk);
    EXPECT_EQ(a.changed, c.changed) << c.name;
    EXPECT_EQ(a.notify, c.notify) << c.name;
    EXPECT_EQ(a.displayFlags, c.displayFlags) << c.name;
    EXPECT_EQ(a.relayEvent, c.relayEvent) << c.name;
    EXPECT_EQ(a.beep, c.beep) << c.name;
  }
}

TEST(LinkWatch, PowerInputChangesGiveRelayEventsInBitOrder) {
  struct Case {
    uint32_t inputs, last;
    int count;
    int events[2];
  } cases[] = {
      {0, 0, 0, {0, 0}},
      {1, 0, 1, {kRelaySupply1Up, 0}},
      {0, 1, 1, {kRelaySupply1Down, 0}},
      {2, 0, 1, {kRelaySupply2Up, 0}},
      {1, 2, 2, {kRelaySupply1Up, kRelaySupply2Down}},
      {0, 3, 2, {kRelaySupply1Down, kRelaySupply2Down}},
      {7, 3, 0, {0, 0}}, // other bits are no supplies
  };
  for (const auto &c : cases) {
    int events[2] = {0, 0};
    int count = powerInputRelayEvents(c.inputs, c.last, events);
    ASSERT_EQ(count, c.count) << c.inputs << " after " << c.last;
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(events[i], c.events[i]) << c.inputs << " after " << c.last;
  }
}

} // namespace
