/*
 * Tests fatVolumeLabel against FAT images built by makeFatImage, checking each result with fsck,
 * fatlabel, mtools and raw reads of the boot sector and root directory. Every test gets its own
 * temporary directory holding one image path, and the image is rebuilt whenever a test needs a
 * fresh one. The fixture's helpers parse the boot sector's geometry to find the first root
 * directory sector and count the label entries there. Refusal tests corrupt one boot-sector field
 * and then require the image to stay byte-identical. The fake clock fixes the time that is written
 * into the label entry.
 */
#include "vevevadezi/vym/maint/slot/fat_label.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "support/fake_wall_clock.h"
#include "support/fat_image.h"
#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::maint {
namespace {

using text::getLe16;
using text::getLe32;

class FatLabelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char dir[] = "/tmp/vym-fat-label-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    image_ = dir_ + "/card.img";
  }
  // The path is single-quoted for the shell. The whole directory goes, including the image and any
  // files the test copied in.
  void TearDown() override { runTool("rm -rf '" + dir_ + "'"); }

  // The boot sector's fields the tests look at.
  uint32_t bootField16(int offset) { return getLe16(readImageBytes(image_, offset, 2).data()); }
  // Reads a little-endian 32-bit boot-sector field. bootField16 does the same for 16-bit fields,
  // widened to uint32_t.
  uint32_t bootField32(int offset) { return getLe32(readImageBytes(image_, offset, 4).data()); }
  // The offset of the first root directory sector (fixed area or root cluster).
  int64_t rootOffset() {
    // These are the standard BPB offsets: 11 is bytes per sector, 14 is reserved sectors, 16 is
    // the FAT count, 22 is the 16-bit FAT size and 17 is the root entry count.
    int64_t bps = bootField16(11), reserved = bootField16(14), fats = readImageBytes(image_, 16, 1)[0];
    int64_t fat16 = bootField16(22), rootEntries = bootField16(17);
    // FAT32 keeps the 16-bit FAT size at zero, so a zero there selects the 32-bit FAT size at
    // offset 36 and also marks the volume as FAT32.
    int64_t fatSize = fat16 != 0 ? fat16 : bootField32(36);
    // The first byte after the reserved sectors and every FAT copy. For example, 512-byte sectors,
    // 1 reserved sector and two 20-sector FATs give (1 + 40) * 512 = 20992.
    int64_t fixed = (reserved + fats * fatSize) * bps;
    if (fat16 != 0)
      return fixed;
    int64_t spc = readImageBytes(image_, 13, 1)[0];
    // On FAT32 the fixed root area is rounded up to whole sectors (normally 0 entries, so 0
    // bytes), and then the root cluster at offset 44 is added, counting from cluster 2. For
    // example, reserved 32, two 600-sector FATs, 1 sector per cluster and root cluster 2 give (32
    // + 1200) * 512 = 630784.
    return fixed + (rootEntries * 32 + bps - 1) / bps * bps + (bootField32(44) - 2) * spc * bps;
  }
  // The volume-label entries among the first n root entries.
  int labelEntries(int n) {
    // Reads n whole 32-byte entries from the first root sector. It reads only that sector run, so
    // it does not follow a cluster chain.
    std::vector<uint8_t> dir = readImageBytes(image_, rootOffset(), static_cast<size_t>(n) * 32);
    int count = 0;
    // An entry counts only if its first byte is neither 0 (end marker) nor 0xe5 (deleted) and its
    // attribute byte is exactly 0x08. Long-name entries carry attribute 0x0f and are therefore not
    // counted.
    for (int i = 0; i + 32 <= static_cast<int>(dir.size()); i += 32)
      if (dir[i] != 0 && dir[i] != 0xe5 && dir[i + 11] == 0x08)
        ++count;
    return count;
  }

  FakeWallClock clock_{1700000000}; // 2023-11-14 22:13:20 UTC
  std::string dir_;
  std::string image_;
};

// One mkfs.fat configuration: the FAT type for -F, the sector size for -S, and the image size in
// KiB.
struct FatKind {
  int fatBits;
  int sectorSize;
  int kib;
};

// Every FAT type with every sector size mkfs.fat makes for it: the label is
// where fatlabel and mtools read it, and the volume stays clean.
TEST_F(FatLabelTest, LabelsEveryTypeAndSectorSizeCleanly) {
  // Each row pairs a FAT type and sector size with the image size in KiB that the test builds it
  // at. The FAT16 row with 4096-byte sectors uses 81920 instead of 40960.
  const FatKind kinds[] = {
      {12, 512, 4096},   {12, 1024, 4096},   {12, 2048, 4096},   {12, 4096, 4096},
      {16, 512, 40960},  {16, 1024, 40960},  {16, 2048, 40960},  {16, 4096, 81920},
      {32, 512, 307200}, {32, 1024, 307200}, {32, 2048, 307200}, {32, 4096, 307200},
  };
  for (const FatKind &k : kinds) {
    SCOPED_TRACE("FAT" + std::to_string(k.fatBits) + " " + std::to_string(k.sectorSize));
    ASSERT_TRUE(makeFatImage(
        image_, "-F " + std::to_string(k.fatBits) + " -S " + std::to_string(k.sectorSize), k.kib));
    ASSERT_EQ(
        runTool("echo hello > '" + dir_ + "/a.txt' && mcopy -i '" + image_ + "' '" + dir_ + "/a.txt' ::A.TXT")
            .status,
        0);
    // fatVolumeLabel returns 1 when it writes the label. In the refusal tests below it returns 0.
    EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 1);
    std::string report;
    EXPECT_TRUE(fsckClean(image_, &report)) << report;
    EXPECT_EQ(fatlabelOf(image_), "VYM_SD");
    EXPECT_EQ(mlabelOf(image_), "VYM_SD");
    // Exactly one label entry among the first 16 root entries, so labelling does not add a second
    // one next to an existing entry.
    EXPECT_EQ(labelEntries(16), 1);
    EXPECT_EQ(runTool("mtype -i '" + image_ + "' ::A.TXT").output, "hello\n");
    if (k.fatBits == 32) {
      // The backup boot sector (sector 6) carries the same label.
      EXPECT_EQ(readImageBytes(image_, 6 * k.sectorSize, 512), readImageBytes(image_, 0, 512));
    }
  }
}

TEST_F(FatLabelTest, RewritesAnExistingLabelEntry) {
  for (const char *fat : {"-F 16 -n OLDNAME", "-F 32 -n OLDNAME"}) {
    SCOPED_TRACE(fat);
    // fat[3] is the character after "-F ": '3' selects the 307200 KiB FAT32 image, otherwise the
    // 40960 KiB FAT16 one.
    ASSERT_TRUE(makeFatImage(image_, fat, fat[3] == '3' ? 307200 : 40960));
    ASSERT_EQ(labelEntries(4), 1);
    EXPECT_EQ(fatVolumeLabel(image_.c_str(), "NEWER"), 1);
    EXPECT_EQ(labelEntries(16), 1);
    EXPECT_EQ(fatlabelOf(image_), "NEWER");
    EXPECT_TRUE(fsckClean(image_));
  }
}

TEST_F(FatLabelTest, AddsTheExtendedSignatureWhereItIsMissing) {
  ASSERT_TRUE(makeFatImage(image_, "-F 16", 40960));
  // Byte 38 is the FAT12/16 extended boot signature. Zeroing it means the serial, label and type
  // fields at 39–61 are not valid yet.
  writeImageBytes(image_, 38, {0});
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "CARD"), 1);
  std::vector<uint8_t> boot = readImageBytes(image_, 0, 512);
  // The writer sets signature 0x29 and serial 0, puts the label space-padded to 11 bytes at 43–53,
  // and the type "FAT16   " at 54–61.
  EXPECT_EQ(boot[38], 0x29);
  EXPECT_EQ(getLe32(&boot[39]), 0u);
  EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 54), "CARD       ");
  EXPECT_EQ(std::string(boot.begin() + 54, boot.begin() + 62), "FAT16   ");
  EXPECT_EQ(mlabelOf(image_), "CARD");
  EXPECT_TRUE(fsckClean(image_));
}

TEST_F(FatLabelTest, RepairsADamagedFsInfoSector) {
  ASSERT_TRUE(makeFatImage(image_, "-F 32", 307200));
  // Byte 512 is sector 1, where this image's FSINFO sits. Zeroing its lead signature makes the
  // writer print a repair notice and rewrite the sector.
  writeImageBytes(image_, 512, {0, 0, 0, 0});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Offset 0: 0x00000000 != expected 0x41615252\n  Auto-correcting it."), std::string::npos)
      << out;
  std::vector<uint8_t> info = readImageBytes(image_, 512, 512);
  EXPECT_EQ(getLe32(&info[0]), 0x41615252u);
  // Offset 484 holds the structure signature and offset 488 the free-cluster count, which the
  // repair sets to 0xffffffff (unknown).
  EXPECT_EQ(getLe32(&info[484]), 0x61417272u);
  EXPECT_EQ(getLe32(&info[488]), 0xffffffffu);
  std::string report;
  EXPECT_TRUE(fsckClean(image_, &report)) << report;
}

TEST_F(FatLabelTest, ReportsBackupBootSectorDifferencesWithoutFixingThem) {
  ASSERT_TRUE(makeFatImage(image_, "-F 32", 307200));
  // Overwrites byte 3 of the backup boot sector with 'X' (0x58). The report must list that offset
  // with the original byte and the backup byte, and leave the difference in place.
  writeImageBytes(image_, 6 * 512 + 3, {'X'});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Differences: (offset:original/backup)\n  3:6d/58\n  Not automatically fixing this."),
            std::string::npos)
      << out;
}

// Damaged or hostile boot sectors that must leave the card exactly as it was.
TEST_F(FatLabelTest, RefusesUnsafeGeometryWithoutWriting) {
  struct Case {
    const char *name;
    const char *mkfs;
    int kib;
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each case rebuilds the image and overwrites one field. Examples: {0x00,0x03} at 11 gives
  // 0x0300 = 768 bytes per sector; {0x40,0} at 19 sets the 16-bit total to 64 sectors;
  // {0,0,0,0x10} at 44 gives root cluster 0x10000000; {1,0} at 22 gives a one-sector FAT.
  const Case cases[] = {
      {"768-byte sectors", "-F 16", 40960, 11, {0x00, 0x03}},
      {"no sectors per cluster", "-F 16", 40960, 13, {0}},
      {"three FATs", "-F 16", 40960, 16, {3}},
      {"no reserved sectors", "-F 12", 4096, 14, {0, 0}},
      {"data past the end", "-F 16", 40960, 19, {0x40, 0}},
      {"FAT32 root cluster 0 without root area", "-F 32", 307200, 44, {0, 0, 0, 0}},
      {"FAT32 root cluster 1", "-F 32", 307200, 44, {1, 0, 0, 0}},
      {"FAT32 root cluster past the end", "-F 32", 307200, 44, {0, 0, 0, 0x10}},
      {"FAT too small", "-F 16", 40960, 22, {1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(makeFatImage(image_, c.mkfs, c.kib));
    writeImageBytes(image_, c.offset, c.bytes);
    // A full-image snapshot, compared after the call to prove that not a single byte was written.
    std::string before = imageContents(image_);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(imageContents(image_) == before);
  }
}

// FSINFO and backup sector numbers that point outside the reserved area are
// never written: the FAT behind them keeps its bytes.
TEST_F(FatLabelTest, NeverWritesThroughSectorNumbersOutsideTheReservedArea) {
  // 48 is the FSINFO sector number and 50 the backup boot sector number. Each is pointed at sector
  // reserved + 1, which lies inside the first FAT.
  for (int field : {48, 50}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(makeFatImage(image_, "-F 32", 307200));
    uint32_t reserved = bootField16(14);
    writeImageBytes(image_, 512, {0, 0, 0, 0}); // a FSINFO in need of repair
    // Only the low byte carries the value and the high byte is zeroed, so this relies on reserved
    // + 1 fitting in one byte.
    writeImageBytes(image_, field, {static_cast<uint8_t>(reserved + 1), 0});
    std::vector<uint8_t> fat = readImageBytes(image_, (reserved + 1) * 512, 512);
    ::testing::internal::CaptureStdout();
    // The label is still written and the call still succeeds. Only the write through the
    // out-of-range sector number is skipped.
    EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lies outside the reserved area"), std::string::npos) << out;
    EXPECT_EQ(readImageBytes(image_, (reserved + 1) * 512, 512), fat);
    EXPECT_EQ(mlabelOf(image_), "VYM_SD");
  }
  // A FSINFO number of 0 would put the repaired FSINFO over the boot sector.
  ASSERT_TRUE(makeFatImage(image_, "-F 32", 307200));
  writeImageBytes(image_, 48, {0, 0});
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 1);
  // The 0xaa55 signature at 510 and the 0xeb jump at byte 0 show that the boot sector was not
  // overwritten by a repaired FSINFO.
  EXPECT_EQ(bootField16(510), 0xaa55u);
  EXPECT_EQ(bootField32(0) & 0xffu, 0xebu);
}

TEST_F(FatLabelTest, RefusesAFullRootDirectory) {
  // -r 16 gives a root of 16 entries (512 bytes). The 16 files copied below fill every slot,
  // leaving none for a label.
  ASSERT_TRUE(makeFatImage(image_, "-F 12 -r 16", 4096));
  std::string files;
  for (int i = 0; i < 16; ++i)
    files += " && mcopy -i '" + image_ + "' '" + dir_ + "/a.txt' ::F" + std::to_string(i);
  ASSERT_EQ(runTool("echo x > '" + dir_ + "/a.txt'" + files).status, 0);
  std::string before = imageContents(image_);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "VYM_SD"), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("no free entry"), std::string::npos);
  EXPECT_TRUE(imageContents(image_) == before);
}

TEST_F(FatLabelTest, RefusesTwelveCharactersAndEmptyLabels) {
  ASSERT_TRUE(makeFatImage(image_, "-F 12", 4096));
  std::string before = imageContents(image_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "ABCDEFGHIJKL"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "makelabel: labels can be no longer than 11 characters\n");
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), ""), 0);
  EXPECT_TRUE(imageContents(image_) == before);
  EXPECT_EQ(fatVolumeLabel(image_.c_str(), "ABCDEFGHIJK"), 1);
  EXPECT_EQ(mlabelOf(image_), "ABCDEFGHIJK");
  // A missing image file returns 0.
  EXPECT_EQ(fatVolumeLabel((dir_ + "/missing.img").c_str(), "X"), 0);
}

TEST_F(FatLabelTest, StampsTheEntryWithTheLocalTimeAndClampsAnUnsetClock) {
  ASSERT_TRUE(makeFatImage(image_, "-F 16", 40960));
  ASSERT_EQ(fatVolumeLabel(image_.c_str(), "A"), 1);
  std::vector<uint8_t> entry = readImageBytes(image_, rootOffset(), 32);
  // 2023-11-14 22:13:20 in FAT form.
  EXPECT_EQ(getLe16(&entry[22]), 22 * 2048 + 13 * 32 + 10);
  // FAT packs the time as hour * 2048 + minute * 32 + second / 2, which gives 22 * 2048 + 13 * 32
  // + 10 = 45482. The date is day + month * 32 + (year − 1980) * 512, which gives 14 + 352 + 43 *
  // 512 = 22382.
  EXPECT_EQ(getLe16(&entry[24]), 14 + 11 * 32 + 43 * 512);
  clock_.setSeconds(3600); // 1970: a clock SNTP has not set yet
  ASSERT_EQ(fatVolumeLabel(image_.c_str(), "B"), 1);
  entry = readImageBytes(image_, rootOffset(), 32);
  EXPECT_EQ(getLe16(&entry[22]), 0);
  // 3600 seconds falls before the FAT epoch, so the stamp is clamped to 1980-01-01 00:00:00: time
  // 0 and date 1 + 1 * 32 = 33.
  EXPECT_EQ(getLe16(&entry[24]), 1 + 1 * 32);
  EXPECT_TRUE(fsckClean(image_));
}

} // namespace
} // namespace vym::maint
