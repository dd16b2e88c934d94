/*
 * Exercises the link watch's pure decisions. These are which PHY bits make a complete link word
 * for each product, what a change of the link word asks for in display flags, relay events and
 * beeps, and which relay events changes in the power inputs raise.
 */
#include "vevevadezi/vym/daemon/link_watch.h"

#include <gtest/gtest.h>

using namespace vym::daemon;

namespace {

TEST(LinkWatch, CompleteAndInitialWords) {
  // Each PHY address sets bit 1 << address; product 353 also sets bit 0, so 353 with address 4
  // gives 0x11. Address 32 is out of range and gives 0x10 for product 340.
  EXPECT_EQ(completeLinkWord(353, 4), 0x11u);
  EXPECT_EQ(completeLinkWord(340, 4), 0x10u);
  EXPECT_EQ(completeLinkWord(340, 0), 0x01u);
  EXPECT_EQ(completeLinkWord(340, 31), 0x80000000u);
  EXPECT_EQ(completeLinkWord(340, 32), 0x10u); // no such PHY address
  EXPECT_EQ(initialLinkWord(353), 0x11u);
  EXPECT_EQ(initialLinkWord(340), 0x10u);
}

// The display flags, relay events and beeps of the device's contract: "E5"
// removed with flag 0x08 once the link is complete, added blinking with 0x24;
// relay event 4 (link up) for any link, 2 (link down) for none; supplies 0x10
// and 0x20 established, 0x40 and 0x80 interrupted.
TEST(LinkWatch, LinkWordActions) {
  // The inputs are the current, last and complete link words plus the display and beeper switches;
  // the rest are the expected actions.
  struct Case {
    const char *name;
    uint32_t word, last, complete;
    bool dispLnk, beepLnk;
    bool changed, notify;
    int displayFlags, relayEvent;
    bool beep;
  } cases[] = {
      {"unchanged and complete", 0x11, 0x11, 0x11, true, true, false, false, 0, 0, false},
      {"one PHY lost", 0x10, 0x11, 0x11, true, false, true, true, 0x24, 4, false},
      {"one PHY lost, beeper on", 0x10, 0x11, 0x11, true, true, true, true, 0x24, 4, true},
      {"still incomplete beeps every second", 0x10, 0x10, 0x11, true, true, false, false, 0, 0, true},
      {"all links lost", 0x00, 0x11, 0x11, true, false, true, true, 0x24, 2, false},
      {"link back", 0x11, 0x00, 0x11, true, true, true, true, 0x08, 4, false},
      {"display off", 0x00, 0x10, 0x10, false, false, true, true, 0, 2, false},
      {"single PHY back", 0x10, 0x00, 0x10, true, true, true, true, 0x08, 4, false},
  };
  // In the case "still incomplete beeps every second", 0x10 equals the last word, so nothing
  // changes or is notified. The beep still sounds, because 0x10 falls short of the complete 0x11
  // and the beeper is on.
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
    const char *name;
    uint32_t inputs, last;
    int count;
    int events[2];
  } cases[] = {
      {"no change", 0, 0, 0, {0, 0}},
      {"supply 1 established", 1, 0, 1, {0x10, 0}},
      {"supply 1 interrupted", 0, 1, 1, {0x40, 0}},
      {"supply 2 established", 2, 0, 1, {0x20, 0}},
      {"supply 2 interrupted", 1, 3, 1, {0x80, 0}},
      {"supply 1 back, supply 2 gone", 1, 2, 2, {0x10, 0x80}},
      {"both interrupted", 0, 3, 2, {0x40, 0x80}},
      {"other bits are no supplies", 7, 3, 0, {0, 0}},
  };
  for (const auto &c : cases) {
    int events[2] = {0, 0};
    // Bit 0 is supply 1 and bit 1 is supply 2. With inputs 1 and last 2, bit 0 rose (0x10) and bit
    // 1 fell (0x80), listed bit 0 first; bit 2 raises nothing.
    int count = powerInputRelayEvents(c.inputs, c.last, events);
    ASSERT_EQ(count, c.count) << c.name;
    // Only the first count entries are filled, so only those are compared.
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(events[i], c.events[i]) << c.name;
  }
}

} // namespace
