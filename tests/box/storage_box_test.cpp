// The storage slot in the simulated box: card images made with mkfs.fat are
// put in and taken out through the control channel, mounted with fusefat by
// the daemon's "SND" task and checked afterwards with fsck.fat, fatlabel and
// mtools.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/fat_image.h"

namespace {

constexpr int kEventMs = 30000;

class StorageBox : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/vym-cards-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    cards_ = dir;
    // mtools refuses FATs whose second entry fusefat leaves marked; the file
    // system is fine for fsck.fat.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box_.name() << ":\n" << box_.logTail();
    box_.stop();
    // A write-protected card still in the slot when a case failed keeps its
    // read-only loop device of the host.
    for (const std::string &loop : loopsBackedBelow(cards_))
      runCommand({"losetup", "--detach", loop}, 10);
    runTool("rm -rf '" + cards_ + "'");
  }

  // A box of the SD card product, named "vym-box" (so the label fits).
  bool startBox(const std::string &kickOff, const std::string &cardAtStart) {
    if (!fixture_.setKey("conf.d/product_params", "default_name", "default_name=vym-box")) {
      ADD_FAILURE() << fixture_.error();
      return false;
    }
    BoxOptions options;
    options.fixture = fixture_.path();
    options.kickOff = kickOff;
    if (!cardAtStart.empty())
      options.environment.push_back("VYM_SIM_CARD=" + cardAtStart);
    EXPECT_TRUE(box_.start(options)) << box_.startOutput();
    return box_.running() && box_.waitForStderr(kBanner, kBannerMs).has_value();
  }

  // How often the slot reported this line ("state 3 event 0x400000 ...").
  int reports(const std::string &what) {
    std::string err = box_.daemonStderr();
    int count = 0;
    for (size_t at = err.find("SND: slot state " + what); at != std::string::npos;
         at = err.find("SND: slot state " + what, at + 1))
      ++count;
    return count;
  }
  bool waitForReport(const std::string &what, int count = 1) {
    return box_.waitFor([&] { return reports(what) >= count; }, kEventMs);
  }
  // A file on the mounted card, read inside the daemon's mount namespace.
  std::string cardFile(const std::string &name) {
    return runCommand({"nsenter", "-t", std::to_string(box_.daemonPid()), "-m", "cat",
                       box_.root() + "/var/slot1/" + name},
                      10)
        .output;
  }
  std::string card(const char *name) { return cards_ + "/" + name; }

  std::string cards_;
  FixtureCopy fixture_{"twophy"};
  Box box_;
};

TEST_F(StorageBox, AnInsertedCardIsMountedLabelledAndKeepsTheCopies) {
  ASSERT_TRUE(makeFatImage(card("a.img"), "-F 16", 40960));
  ASSERT_TRUE(startBox("5", ""));
  // The Notify task learns the empty slot at its start.
  ASSERT_TRUE(waitForReport("0 event 0x1000000"));
  std::string params = readTextFile(box_.root() + "/etc/params.dat");
  EXPECT_EQ(box_.control({"card-insert", card("a.img")}), "ok");
  ASSERT_TRUE(waitForReport("3 event 0x400000 label \"vym-box_SD\""));
  ASSERT_TRUE(box_.waitFor([&] { return cardFile("params.dat") == params; }, kEventMs))
      << cardFile("params.dat");
  // The device's own file stays as it was.
  EXPECT_EQ(readTextFile(box_.root() + "/etc/params.dat"), params);

  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000"));
  std::string report;
  EXPECT_TRUE(box_.waitFor([&] { return fsckClean(card("a.img"), &report); }, kEventMs)) << report;
  EXPECT_EQ(fatlabelOf(card("a.img")), "vym-box_SD");
  EXPECT_EQ(mlabelOf(card("a.img")), "vym-box_SD");
  EXPECT_EQ(runTool("mtype -i '" + card("a.img") + "' ::params.dat").output, params);
  EXPECT_EQ(reports("3"), 1);
}

TEST_F(StorageBox, WriteProtectedAndUnformattedCardsAreReportedAsSuch) {
  ASSERT_TRUE(makeFatImage(card("ro.img"), "-F 12", 4096));
  std::string before = imageContents(card("ro.img"));
  ASSERT_EQ(runTool("dd if=/dev/zero of='" + card("blank.img") + "' bs=1k count=4096").status, 0);
  ASSERT_TRUE(startBox("5", ""));
  ASSERT_TRUE(waitForReport("0 event 0x1000000"));

  EXPECT_EQ(box_.control({"card-insert", card("ro.img"), "ro"}), "ok");
  ASSERT_TRUE(waitForReport("2 event 0x4000000 label \"\""));
  EXPECT_EQ(cardFile("params.dat"),
            "cat: " + box_.root() + "/var/slot1/params.dat: No such file or directory\n");
  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000"));
  EXPECT_EQ(imageContents(card("ro.img")), before);

  // An unformatted card is reported once, however many passes see it.
  EXPECT_EQ(box_.control({"card-insert", card("blank.img")}), "ok");
  ASSERT_TRUE(waitForReport("1 event 0x2000000"));
  sleep(3); // six passes of the slot task
  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000", 2));
  EXPECT_EQ(reports("1 "), 1);
}

// A volume the kernel's vfat refuses (768-byte logical sectors) is no file
// system to the daemon, read-write or read-only: unusable, and left as it was.
TEST_F(StorageBox, ACardTheKernelCannotMountIsUnusable) {
  ASSERT_TRUE(makeFatImage(card("odd.img"), "-F 12", 4096));
  writeImageBytes(card("odd.img"), 11, {0x00, 0x03});
  std::string before = imageContents(card("odd.img"));
  ASSERT_TRUE(startBox("5", ""));
  ASSERT_TRUE(waitForReport("0 event 0x1000000"));
  EXPECT_EQ(box_.control({"card-insert", card("odd.img")}), "ok");
  ASSERT_TRUE(waitForReport("1 event 0x2000000"));
  EXPECT_EQ(reports("3"), 0);
  EXPECT_EQ(reports("2"), 0);
  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000"));
  EXPECT_EQ(imageContents(card("odd.img")), before);
}

// A FAT32 card whose FSINFO sector has a bad signature: the daemon repairs it
// while the card is mounted, and the repair is still there once the card is
// out (the kernel writes only its counts into a sound sector).
TEST_F(StorageBox, TheRepairedFsInfoSectorStays) {
  ASSERT_TRUE(makeFatImage(card("fsinfo.img"), "-F 32", 307200));
  writeImageBytes(card("fsinfo.img"), 512, {'X', 'X', 'X', 'X'});
  ASSERT_TRUE(startBox("5", ""));
  ASSERT_TRUE(waitForReport("0 event 0x1000000"));
  EXPECT_EQ(box_.control({"card-insert", card("fsinfo.img")}), "ok");
  ASSERT_TRUE(waitForReport("3 event 0x400000 label \"vym-box_SD\""));
  ASSERT_TRUE(box_.waitFor([&] { return !cardFile("params.dat").empty(); }, kEventMs));
  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000"));
  std::string report;
  EXPECT_TRUE(box_.waitFor([&] { return fsckClean(card("fsinfo.img"), &report); }, kEventMs)) << report;
  EXPECT_EQ(readImageBytes(card("fsinfo.img"), 512, 4), (std::vector<uint8_t>{'R', 'R', 'a', 'A'}));
}

// A write-protected card in the slot at the first start after power-up: its
// settings are taken over, it is reported write-protected, and nothing is
// written to it.
TEST_F(StorageBox, AWriteProtectedCardAtTheFirstStartIsReadOnly) {
  ASSERT_TRUE(makeFatImage(card("ro.img"), "-F 32", 307200));
  ASSERT_TRUE(fixture_.write("card-params.dat", " sys_contact = from-the-protected-card\n"));
  ASSERT_EQ(
      runTool("mcopy -i '" + card("ro.img") + "' '" + fixture_.path() + "/card-params.dat' ::params.dat")
          .status,
      0);
  std::string before = imageContents(card("ro.img"));
  ASSERT_TRUE(startBox("0", card("ro.img") + " ro"));
  EXPECT_TRUE(waitForReport("2 event 0x4000000"));
  EXPECT_EQ(box_.control({"param", "sys_contact"}), "sys_contact=from-the-protected-card");
  EXPECT_EQ(reports("3"), 0);
  EXPECT_EQ(box_.control({"card-remove"}), "ok");
  ASSERT_TRUE(waitForReport("0 event 0x800000"));
  EXPECT_EQ(imageContents(card("ro.img")), before);
}

// The first start after power-up takes the card's settings over; a card's
// certificate file that is no certificate replaces nothing.
TEST_F(StorageBox, AFirstStartTakesTheCardsSettings) {
  ASSERT_TRUE(makeFatImage(card("carry.img"), "-F 32", 307200));
  ASSERT_TRUE(fixture_.write("card-params.dat",
                             "  ip_addr = 192.0.2.10\n  ip_mask = 255.255.255.0\n  ip_dhcp = off\n"
                             " ip_bootp = off\n sys_contact = from-the-card\n"));
  ASSERT_TRUE(
      fixture_.write("card-cert.pem", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n"));
  ASSERT_EQ(runTool("mcopy -i '" + card("carry.img") + "' '" + fixture_.path() +
                    "/card-params.dat' ::params.dat && " + "mcopy -i '" + card("carry.img") + "' '" +
                    fixture_.path() + "/card-cert.pem' ::cert_fsrv.pem")
                .status,
            0);
  ASSERT_TRUE(startBox("0", card("carry.img")));
  EXPECT_TRUE(waitForReport("3 event 0x400000"));
  EXPECT_EQ(box_.control({"param", "sys_contact"}), "sys_contact=from-the-card");
  EXPECT_NE(readTextFile(box_.root() + "/etc/params.dat").find("sys_contact = from-the-card"),
            std::string::npos);
  EXPECT_NE(access((box_.root() + "/flash/cert_fsrv.pem").c_str(), F_OK), 0);
  EXPECT_NE(box_.daemonStderr().find("cert_fsrv.pem is no valid certificate file"), std::string::npos);
}

} // namespace
