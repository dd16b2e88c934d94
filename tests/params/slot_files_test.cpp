/*
 * Tests the device log and the certificate backups written to the storage slot. SetUp installs a
 * fixed product description, the parameter table and its settings source, a tick clock that reads
 * a variable the tests move by hand, a ready slot state and UTC as the time zone. TearDown puts
 * each of these back. The log test steps the clock around the once-per-minute rule and checks the
 * framed text. The backup test goes through the refusals by path, slot state and file name before
 * the copies that succeed.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "params_fixture.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/device_log.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/params/slot_backup.h"

using namespace vym::config;
using namespace vym::files;
using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;

namespace {

// The fake clock returns this value. The log test treats 6000 ticks as one minute, so tests set it
// to place a call inside or past that minute.
int64_t fakeTicks = 0;
int64_t readFakeTicks() {
  return fakeTicks;
}

class SlotFilesTest : public ParamsTest {
protected:
  void SetUp() override {
    ParamsTest::SetUp();
    saved = productInfo();
    // These values are chosen so the expected log lines can be built from them: the serial
    // 35320231110005 is hw_project 353, year 2023, month 11 and serial_no 10005 written one after
    // another.
    ProductInfo p{};
    p.product_id = 353;
    p.usb_ports_phy = 8;
    p.hw_project = 353;
    p.year = 2023;
    p.month = 11;
    p.serial_no = 10005;
    p.hw_major = 3;
    strcpy(p.product_name, "Network USB Server 8-port");
    strcpy(p.default_name, "nus-twophy");
    const uint8_t mac[8] = {0x00, 0x00, 0x5e, 0x00, 0x53, 0x05};
    memcpy(p.ethaddr0, mac, sizeof mac);
    productInfo() = p;
    setRuntimeEnv(*table, productInfo());
    setParamTable(table.get());
    installParamSettingsSource();
    fakeTicks = 0;
    resetTickClockForTesting(nullptr, readFakeTicks);
    tickCount();
    resetDeviceLogForTesting();
    publishStorageSlotState(SlotReady);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // TearDown undoes SetUp: the settings source and the table go first, then the saved product
    // data comes back and the slot is published as having no card.
    vym::config::setSettingsSource(nullptr);
    setParamTable(nullptr);
    productInfo() = saved;
    publishStorageSlotState(SlotNoCard);
    resetTickClockForTesting(nullptr, nullptr);
    ParamsTest::TearDown();
  }

  ProductInfo saved;
  TempRoot root;
};

TEST_F(SlotFilesTest, DeviceLogFrameAndOncePerMinute) {
  root.makeDir(kSlotDir);
  param("sys_name").set("lab-box");
  param("ip_addr").set("192.0.2.10");
  // KickOff is shared process state. It is saved here, set to 3 so the Starts field reads 3, and
  // restored once the log exists.
  int kickOff = KickOff.load();
  KickOff.store(3);
  // At 5999 ticks the call still returns 1, but no file is written.
  fakeTicks = 5999;
  EXPECT_EQ(writeDeviceLog(kSlotDir), 1);
  EXPECT_EQ(root.read("/var/slot1/nus-twophy.log"), "<missing>") << "not in the first minute";
  fakeTicks = 6000;
  EXPECT_EQ(writeDeviceLog(kSlotDir), 1);
  std::string log = root.read("/var/slot1/nus-twophy.log");
  // 11999 is 5999 ticks after the write at 6000, so still inside the same minute, and the planted
  // text must survive.
  fakeTicks = 11999;
  root.write("/var/slot1/nus-twophy.log", "kept");
  EXPECT_EQ(writeDeviceLog(kSlotDir), 1);
  EXPECT_EQ(root.read("/var/slot1/nus-twophy.log"), "kept") << "not twice within a minute";
  KickOff.store(kickOff);

  // "##   <label>: <value, 50 wide>  ##"
  auto row = [](const char *label, const std::string &value) {
    // Each value is padded to 50 columns so every row is as wide as the frame: 5 + 6 label + 2 +
    // 50 + 4 = 67 characters. For example, lab-box gets 43 spaces.
    return "##   " + std::string(label) + ": " + value + std::string(50 - value.size(), ' ') + "  ##\r\n";
  };
  std::string expectedText = "###################################################################\r\n"
                             "##                                                               ##\r\n" +
                             row("Device", "Network USB Server 8-port") + row("Name  ", "nus-twophy") +
                             row("Host  ", "lab-box") +
                             "##   Serial: 35320231110005                                      ##\r\n" +
                             row("IPv4  ", "192.0.2.10") + row("MAC   ", "00:00:5e:00:53:05") +
                             "##   Starts: 3   total:0   alive since   0/00/01                 ##\r\n"
                             "##   Vers. : HW: 3.0  FW:0   SW:  0. 0.0                         ##\r\n";
  EXPECT_EQ(log.substr(0, expectedText.size()), expectedText);
  // The time line, then the frame closes.
  EXPECT_EQ(log.substr(expectedText.size(), 13), "##   Time  : ");
  EXPECT_NE(log.find(" CET/CEST (EU)"), std::string::npos);
  std::string end = "##                                                               ##\r\n"
                    "###################################################################\r\n";
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
  // Without a writable directory: 0.
  fakeTicks = 20000;
  // The clock is past the minute again, so only the missing directory explains the 0.
  EXPECT_EQ(writeDeviceLog("/nodir"), 0);
}

TEST_F(SlotFilesTest, BackupsOnlyBelowFlashAndOnlyToAReadyCard) {
  root.makeDir(kSlotDir);
  root.write("/flash/cert_fsrv.pem", "cert");
  root.write("/flash/cert_srv.pem", "self-signed");
  root.write("/flash/1a2b3c4d.0", "ca");
  root.write("/flash/short.0", "not a CA file name");
  // Each of these returns 0: a path shorter than the /flash/ prefix, one outside it, and one that
  // does not exist.
  EXPECT_EQ(backupFileToSlot("/flas"), 0) << "shorter than the prefix";
  EXPECT_EQ(backupFileToSlot("/etc/params.dat"), 0);
  EXPECT_EQ(backupFileToSlot("/flash/missing.pem"), 0);
  // A read-only card refuses even a valid source.
  publishStorageSlotState(SlotReadOnly);
  EXPECT_EQ(backupFileToSlot("/flash/cert_fsrv.pem"), 0);
  publishStorageSlotState(SlotReady);
  EXPECT_EQ(backupFileToSlot("/flash/cert_fsrv.pem"), 1);
  EXPECT_EQ(root.read("/var/slot1/cert_fsrv.pem"), "cert");

  unlink(root.host("/var/slot1/cert_fsrv.pem").c_str());
  // The same call copies only some of the files in /flash and still returns 1.
  EXPECT_EQ(backupCertificatesToSlot(), 1);
  EXPECT_EQ(root.read("/var/slot1/cert_fsrv.pem"), "cert");
  EXPECT_EQ(root.read("/var/slot1/1a2b3c4d.0"), "ca");
  EXPECT_EQ(root.read("/var/slot1/cert_srv.pem"), "<missing>") << "the self-signed pair stays";
  EXPECT_EQ(root.read("/var/slot1/short.0"), "<missing>");

  // autoSync off: nothing to do, and that is success.
  param("autoSync").set("off");
  unlink(root.host("/var/slot1/1a2b3c4d.0").c_str());
  EXPECT_EQ(backupCertificatesToSlot(), 1);
  EXPECT_EQ(root.read("/var/slot1/1a2b3c4d.0"), "<missing>");
}

} // namespace
