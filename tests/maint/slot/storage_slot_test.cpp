/*
 * Tests SD-card detection, the StorageSlot life cycle and the SCSI device-list parser against a
 * fake root that holds sysfs/proc files and a FAT16 image standing in for the card partition.
 * SetUp wires the globals the slot reports through: the parameter table with a card-capable
 * product, display and relay settings, the relay reset, the fake mounter and a published event
 * ring. TearDown undoes each of them and publishes "no card". Tests then drive attach, unmount,
 * setState and reportState, and check the slot state, ring events, relay bits, display calls and
 * the exact mount requests.
 */
#include "vevevadezi/vym/maint/storage_slot.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <vector>

#include "support/fat_image.h"
#include "support/recording_display.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/platform/mounter.h"

namespace vym::maint {
namespace {

// A mount seam that records the card's requests and answers as told.
class FakeMounter : public platform::Mounter {
public:
  // The loop-device and plain mount calls always answer ENODEV. Only mountFileSystem and
  // unmountWith record anything.
  int attachLoop(const char *, const char *) override { return ENODEV; }
  int detachLoop(const char *) override { return ENODEV; }
  int mountReadOnly(const char *, const char *, const char *) override { return ENODEV; }
  int unmount(const char *) override { return ENODEV; }
  int mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                      const char *data) override {
    calls.push_back(std::string(readOnly ? "ro " : "rw ") + device + " " + dir + " " + type + " " + data);
    return readOnly ? roResult : rwResult;
  }
  int unmountWith(const char *dir, int flags) override {
    // Any flag other than MNT_FORCE is recorded and answered as a detach.
    calls.push_back(std::string(flags == MNT_FORCE ? "force " : "detach ") + dir);
    return flags == MNT_FORCE ? forceResult : detachResult;
  }
  // 0 means success. Tests set errno values such as EROFS, EINVAL or EBUSY to make a call fail.
  int rwResult = 0, roResult = 0, forceResult = 0, detachResult = 0;
  std::vector<std::string> calls;
};

class StorageSlotTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Hooks are reset before the table is built, so no earlier test's hooks take part in it.
    params::setParamHooks(params::ParamHooks{});
    table_ = params::ParamTable::build();
    saved_ = config::productInfo();
    config::ProductInfo p{};
    p.product_id = 353; // a product with the SD card feature
    p.usb_ports_phy = 8;
    strcpy(p.default_name, "vym");
    config::productInfo() = p;
    // This must follow the productInfo assignment because it reads the new product.
    params::setRuntimeEnv(*table_, config::productInfo());
    // The relay too (no product has the display, the card and the relay), so
    // that the relay's parameters show the slot's relay events.
    params::paramAs<params::IntParam>(table_->find("sw_features"))
        ->setChecked(
            static_cast<int32_t>(config::kFeatureSdCard | config::kFeatureDisplay | config::kFeatureRelay));
    // These relay parameters are hidden for this product, so they are unhidden before find() is
    // used on them.
    for (const char *name : {"relay_ctrl", "relay_eve_sd", "relay_eves"})
      table_->findIncludingHidden(name)->setHidden(false);
    params::setParamTable(table_.get());
    // The settings source is installed only after the table is published, since it serves values
    // from that table.
    params::installParamSettingsSource();
    table_->find("disp_sdc")->set("on");
    // The relay records the slot's events in `relay_eves` where
    // `relay_eve_sd` names them.
    table_->find("relay_ctrl")->set("eve");
    notify::resetRelayForTesting();
    platform::setMounter(&mounter_);
    notify::publishRing(&ring_);
    root_.makeDir("/var/slot1");
    root_.makeDir("/dev");
    // The card files are written before any test calls card(). Tests may overwrite them
    // afterwards.
    insertCard();
  }
  void TearDown() override {
    notify::withdrawRing(&ring_);
    platform::setMounter(nullptr);
    config::setSettingsSource(nullptr);
    params::setParamTable(nullptr);
    config::productInfo() = saved_;
    // Later tests start from the "no card" published state.
    files::publishStorageSlotState(files::SlotNoCard);
  }

  // A FAT16 card as the SD host driver shows it.
  void insertCard() {
    root_.write("/sys/block/mmcblk0/device/cid", "03534453553032478012345678009a00\n");
    root_.write("/sys/block/mmcblk0/device/name", "SU02G\n");
    // Lists the whole device and its first partition, 40960 blocks each, matching the size of the
    // image below.
    root_.write("/proc/partitions",
                "major minor  #blocks  name\n\n 179 0 40960 mmcblk0\n 179 1 40960 mmcblk0p1\n");
    ASSERT_TRUE(makeFatImage(root_.host("/dev/mmcblk0p1"), "-F 16", 40960));
  }
  // EXPECT rather than ASSERT, so a failed detection still returns the device for the caller to
  // use.
  SlotDevice card() {
    SlotDevice c;
    EXPECT_EQ(detectSdCard(c), 1);
    return c;
  }
  // The relay closes on the slot's event of that key ("sdin", "sdout",
  // "sderr") from now on; the events recorded so far are forgotten.
  void relayOn(const char *key) {
    // set returns a positive value only for an accepted key. Clearing relay_eves afterwards drops
    // any events recorded before.
    ASSERT_GT(table_->find("relay_eve_sd")->set(key), 0) << key;
    params::paramAs<params::IntParam>(table_->find("relay_eves"))->setChecked(0);
  }
  uint32_t relayEvents() {
    return static_cast<uint32_t>(params::paramAs<params::IntParam>(table_->find("relay_eves"))->value());
  }
  // The events in the ring, in order.
  std::vector<uint32_t> events() {
    std::vector<uint32_t> out;
    // The ring is read under its lock. Slots 0 to writeIndex − 1 are taken in order, which assumes
    // the ring has not wrapped.
    std::lock_guard<std::mutex> hold(notify::ringLock());
    for (int i = 0; i < ring_.writeIndex; ++i)
      out.push_back(ring_.slots[i].bits);
    return out;
  }

  TempRoot root_;
  std::unique_ptr<params::ParamTable> table_;
  config::ProductInfo saved_;
  RecordingDisplay display_;
  FakeMounter mounter_;
  notify::EventRing ring_;
  StorageSlot slot_{"/var/slot1"};
};

TEST_F(StorageSlotTest, DetectsTheCardThroughSysfs) {
  SlotDevice c = card();
  EXPECT_EQ(c.kind, SlotSdCard);
  EXPECT_EQ(c.device, "mmcblk0");
  EXPECT_EQ(c.partition, "p1");
  EXPECT_EQ(c.manufacturer, "mvsdio");
  EXPECT_EQ(c.product, "SD SU02G");
  EXPECT_EQ(c.identity, "03534453553032478012345678009a00");
  // A card name of control bytes and more than 28 bytes is cut and cleaned.
  root_.write("/sys/block/mmcblk0/device/name", std::string("A\x01\x1b[2J") + std::string(60, 'N') + "\n");
  SlotDevice hostile;
  EXPECT_EQ(detectSdCard(hostile), 1);
  // The control bytes \x01 and \x1b are dropped and the rest is cut, so "SD " + "A[2J" + 21 N = 3
  // + 4 + 21 = 28 characters.
  EXPECT_EQ(hostile.product, "SD A[2J" + std::string(21, 'N'));
  root_.write("/sys/block/mmcblk0/device/name", "");
  // An empty name makes detection fail with 0.
  EXPECT_EQ(detectSdCard(hostile), 0);
}

TEST_F(StorageSlotTest, ReportsEachStateOfAMountedCardOnce) {
  struct Case {
    int rw, ro, state;
    uint32_t event;
    const char *relayKey;
    uint32_t relay;
    std::vector<std::string> display;
  };
  // Each row gives the rw and ro mount results, the expected state (3, 2 or 1), the single event,
  // the relay key and bit, and the display calls. A failed rw mount followed by a working ro mount
  // gives state 2 and still attaches.
  const Case cases[] = {
      {0, 0, 3, notify::kEventCardIn, "sdin", 0x100, {"show(E2,0x8)", "show(E3,0x8)", "show(E4,0x8)"}},
      {EROFS,
       0,
       2,
       notify::kEventCardReadOnly,
       "sderr",
       0x400,
       {"show(E2,0x8)", "show(E3,0x24)", "show(E4,0x8)"}},
      {EINVAL,
       EINVAL,
       1,
       notify::kEventCardUnusable,
       "sderr",
       0x400,
       {"show(E2,0x24)", "show(E3,0x8)", "show(E4,0x8)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    StorageSlot slot("/var/slot1");
    mounter_.rwResult = c.rw;
    mounter_.roResult = c.ro;
    {
      std::lock_guard<std::mutex> hold(notify::ringLock());
      // The ring is replaced under its lock, so events() sees only this case's event.
      ring_ = notify::EventRing();
    }
    relayOn(c.relayKey);
    display_.clearLog();
    EXPECT_EQ(slot.attach(card()), c.state != 1 ? 1 : 0);
    EXPECT_EQ(slot.state(), c.state);
    EXPECT_EQ(files::storageSlotState(), c.state);
    EXPECT_EQ(events(), std::vector<uint32_t>{c.event});
    EXPECT_EQ(relayEvents(), c.relay);
    EXPECT_EQ(display_.log(), c.display);
    EXPECT_EQ(slot.attach(card()), 0); // taken already
    // The card's texts go with its event.
    EXPECT_EQ(ring_.slots[0].product, "SD SU02G");
  }
  // The first request of the first case mounts the partition read-write with utf8=1.
  EXPECT_EQ(mounter_.calls[0], "rw /dev/mmcblk0p1 /var/slot1 vfat utf8=1");
}

TEST_F(StorageSlotTest, LabelsAReadyCardWithTheDefaultName) {
  ASSERT_EQ(slot_.attach(card()), 1);
  // The label is the product's default name followed by "_SD".
  EXPECT_EQ(slot_.label(), "vym_SD");
  EXPECT_EQ(fatlabelOf(root_.host("/dev/mmcblk0p1")), "vym_SD");
  EXPECT_TRUE(fsckClean(root_.host("/dev/mmcblk0p1")));
  EXPECT_EQ(ring_.slots[0].serial, "vym_SD");
}

TEST_F(StorageSlotTest, ALabelTooLongLeavesItEmptyAndTheCardMounted) {
  // "twelve-chars" plus "_SD" makes 15 characters, more than the 11 the labeller accepts. The card
  // still mounts, just without a label.
  strcpy(config::productInfo().default_name, "twelve-chars");
  ASSERT_EQ(slot_.attach(card()), 1);
  EXPECT_EQ(slot_.state(), files::SlotReady);
  EXPECT_EQ(slot_.label(), "");
  EXPECT_EQ(fatlabelOf(root_.host("/dev/mmcblk0p1")), "");
}

TEST_F(StorageSlotTest, AnUnusableCardIsReportedOnlyOnce) {
  mounter_.rwResult = mounter_.roResult = EINVAL;
  relayOn("sderr");
  EXPECT_EQ(slot_.attach(card()), 0);
  // The partition, then the whole device; both fail.
  EXPECT_EQ(mounter_.calls.size(), 4u);
  EXPECT_EQ(mounter_.calls[2], "rw /dev/mmcblk0 /var/slot1 vfat utf8=1");
  // Setting the same state again returns 1 each time but adds no event or relay bit.
  for (int pass = 0; pass < 5; ++pass)
    EXPECT_EQ(slot_.setState(files::SlotUnusable), 1);
  EXPECT_EQ(events(), std::vector<uint32_t>{notify::kEventCardUnusable});
  EXPECT_EQ(relayEvents(), notify::kRelaySdError);
}

// A card whose unmount fails (a file on it held open) is tried again on every
// pass: the removal is reported once, never on every try.
TEST_F(StorageSlotTest, AFailingUnmountReportsTheRemovalOnce) {
  ASSERT_EQ(slot_.attach(card()), 1);
  relayOn("sdout");
  // Both unmount styles fail, so every pass leaves the card attached. CardOut is still recorded
  // only once.
  mounter_.forceResult = mounter_.detachResult = EBUSY;
  for (int pass = 0; pass < 5; ++pass)
    EXPECT_EQ(slot_.unmount(), 0);
  EXPECT_TRUE(slot_.attached());
  EXPECT_EQ(events(), (std::vector<uint32_t>{notify::kEventCardIn, notify::kEventCardOut}));
  EXPECT_EQ(relayEvents(), notify::kRelaySdOut);
  // The forced unmount fails, the detached one takes the card out.
  mounter_.detachResult = 0;
  mounter_.calls.clear();
  EXPECT_EQ(slot_.unmount(), 1);
  // The forced unmount is tried first. The detach follows only because the force failed.
  EXPECT_EQ(mounter_.calls, (std::vector<std::string>{"force /var/slot1", "detach /var/slot1"}));
  EXPECT_FALSE(slot_.attached());
  EXPECT_EQ(slot_.label(), "");
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(StorageSlotTest, ReportsAgainAsAChangeFromNoCard) {
  slot_.reportState();
  // Reporting with no card published emits the no-card event.
  EXPECT_EQ(events(), std::vector<uint32_t>{notify::kEventNoCard});
  ASSERT_EQ(slot_.attach(card()), 1);
  slot_.reportState();
  // reportState emits the current state's event again even without a change, so CardIn appears
  // twice.
  EXPECT_EQ(events(),
            (std::vector<uint32_t>{notify::kEventNoCard, notify::kEventCardIn, notify::kEventCardIn}));
  // 7 is not a slot state, so it is refused with 0.
  EXPECT_EQ(slot_.setState(7), 0);
}

TEST_F(StorageSlotTest, NoDisplayCodesWithDispSdcOff) {
  // With disp_sdc off, no display calls are made, while the relay still records the removal.
  table_->find("disp_sdc")->set("off");
  relayOn("sdout");
  ASSERT_EQ(slot_.attach(card()), 1);
  slot_.unmount();
  EXPECT_TRUE(display_.log().empty());
  EXPECT_EQ(relayEvents(), notify::kRelaySdOut) << "the relay hears the slot all the same";
}

TEST(SlotScan, ReadsUsbStorageFromTheScsiListWithinBounds) {
  const std::string list = "Attached devices:\n"
                           "Host: scsi0 Channel: 00 Id: 00 Lun: 00 UsbId: 3 Device: sda\n"
                           "  Vendor: Generic  Model: Flash Disk       Rev: 8.07\n"
                           "  Type:   Direct-Access                    ANSI  SCSI revision: 04\n"
                           "Host: scsi1 UsbId: 3\n"
                           "  Vendor: " +
                           std::string(200, 'V') +
                           "\n"
                           "  Vendor: X Model:\n";
  SlotDevice found[3];
  ASSERT_EQ(parseScsiList(list, found, 3), 3);
  EXPECT_EQ(found[0].kind, SlotUsbStorage);
  EXPECT_EQ(found[0].device, "sda");
  EXPECT_EQ(found[0].partition, "1");
  EXPECT_EQ(found[0].manufacturer, "Generic");
  EXPECT_EQ(found[0].product, "Flash Disk");
  // No ':' after "UsbId:": no device; a vendor past every bound is cut.
  EXPECT_EQ(found[1].device, "");
  // A 200-character vendor is cut to 31 characters.
  EXPECT_EQ(found[1].manufacturer, std::string(31, 'V'));
  EXPECT_EQ(found[1].product, "");
  EXPECT_EQ(found[2].product, "");
  EXPECT_EQ(parseScsiList(list, found, 1), 1);
}

} // namespace
} // namespace vym::maint
