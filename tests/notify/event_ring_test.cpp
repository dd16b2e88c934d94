// The event ring between producers and the Notify task: what a slot keeps,
// overwriting, refusal while inactive, and producers racing the task's
// snapshots and its end (run under the thread sanitizer too).
#include "vevevadezi/vym/notify/event_ring.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_settings.h"
#include "vevevadezi/vym/notify/notify_core.h"

using namespace vym::notify;

namespace {

TEST(EventRingTest, NothingIsQueuedWhileNoRingIsPublished) {
  EXPECT_FALSE(notifyQueue(kEventPlugged, 1));
  EXPECT_FALSE(postNotifyEvent(kEventPlugged));
}

TEST(EventRingTest, SlotsKeepCleanTextsAndPowerOrLinkKeepTheOldOnes) {
  EventRing ring;
  publishRing(&ring);
  NotifyTexts t;
  t.manufacturer = "Acme\r\n.\r\nQUIT";
  t.product = nullptr;
  t.serial = "0123456789012345678901234567890123456789";
  t.peer = "pc1 (192.0.2.7)";
  ASSERT_TRUE(notifyQueue(kEventTaken, 3, t));
  withdrawRing(&ring);
  EXPECT_EQ("Acme??.??QUIT", ring.slots[0].manufacturer);
  EXPECT_EQ("-?-", ring.slots[0].product);
  EXPECT_EQ(32u, ring.slots[0].serial.size());
  EXPECT_EQ(1u, ring.mailPending);
  EXPECT_EQ(1u, ring.trapPending);

  // Sixteen more: the seventeenth lands in slot 0, a link event that keeps
  // the texts of the USB event before it.
  for (int i = 1; i < EventRing::kSlots; ++i)
    ring.store(kEventPlugged, i, NotifyTexts());
  ring.store(kEventLink, 0x11, NotifyTexts());
  EXPECT_EQ(kEventLink, ring.slots[0].bits);
  EXPECT_EQ(0x11, ring.slots[0].port);
  EXPECT_EQ("Acme??.??QUIT", ring.slots[0].manufacturer);
  EXPECT_EQ(1, ring.writeIndex);
  EXPECT_EQ(0xffffu, ring.mailPending);
}

TEST(EventRingTest, ProducersRacingTheTaskAndItsEndNeverTouchAFreedRing) {
  FakeSettings settings{{"mailto_1", ""}};
  std::atomic<bool> stop{false};
  std::atomic<int> stored{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      NotifyTexts t;
      t.manufacturer = "m";
      while (!stop.load())
        if (notifyQueue(p % 2 ? kEventPower : kEventPlugged, p, t))
          stored++;
    });
  }
  for (int round = 0; round < 20; ++round) {
    auto core = std::make_unique<NotifyCore>(false);
    publishRing(&core->ring);
    int before = stored.load();
    while (stored.load() < before + 50) {
      std::lock_guard<std::mutex> hold(ringLock());
      core->ring.mailPending = 0;
    }
    core.reset(); // withdraws the ring while producers keep queueing
  }
  stop = true;
  for (std::thread &t : producers)
    t.join();
  EXPECT_FALSE(notifyQueue(kEventPlugged, 1));
}

} // namespace
