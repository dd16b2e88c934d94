// The kernel's checks of a FAT boot sector that the simulated vfat mount
// applies before fusefat (which takes more), and the FSINFO sector's place.
#include "vevevadezi/sim/sim_fat_boot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/fat_image.h"
#include "support/temp_root.h"

using namespace vym::sim;

namespace {

TEST(SimFatBoot, TheKernelsChecksOfTheBootSector) {
  TempRoot root;
  std::string image = root.host("/card.img");
  ASSERT_TRUE(makeFatImage(image, "-F 16", 40960));
  std::vector<uint8_t> good = readImageBytes(image, 0, kFatBootSize);
  ASSERT_EQ(good.size(), kFatBootSize);
  EXPECT_EQ(vfatBootFault(good.data()), nullptr);
  struct Case {
    size_t offset;
    std::vector<uint8_t> bytes;
    bool refused;
  } cases[] = {
      {11, {0x00, 0x03}, true},                            // 768-byte sectors
      {11, {0x00, 0x01}, true},                            // 256
      {11, {0x00, 0x20}, true},                            // 8192
      {11, {0x00, 0x10}, false},                           // 4096
      {11, {0x00, 0x04}, false},                           // 1024
      {13, {0x00}, true},                                  // no sectors per cluster
      {13, {0x03}, true},                                  // three
      {13, {0x80}, false},       {14, {0x00, 0x00}, true}, // no reserved sectors
      {16, {0x00}, true},                                  // no FAT
      {21, {0xe0}, true},                                  // media byte
      {21, {0xf0}, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> boot = good;
    std::copy(c.bytes.begin(), c.bytes.end(), boot.begin() + static_cast<long>(c.offset));
    EXPECT_EQ(vfatBootFault(boot.data()) != nullptr, c.refused) << "offset " << c.offset;
  }
}

TEST(SimFatBoot, TheFsInfoSectorOfAFat32Volume) {
  TempRoot root;
  std::string fat32 = root.host("/fat32.img"), fat16 = root.host("/fat16.img");
  ASSERT_TRUE(makeFatImage(fat32, "-F 32", 307200));
  ASSERT_TRUE(makeFatImage(fat16, "-F 16", 40960));
  std::vector<uint8_t> boot = readImageBytes(fat32, 0, kFatBootSize);
  ASSERT_EQ(fatFsInfoOffset(boot.data()), 512);
  std::vector<uint8_t> info = readImageBytes(fat32, 512, kFatBootSize);
  EXPECT_TRUE(fatFsInfoValid(info.data()));
  for (size_t at : {0u, 484u, 510u}) {
    std::vector<uint8_t> broken = info;
    broken[at] ^= 0xff;
    EXPECT_FALSE(fatFsInfoValid(broken.data())) << at;
  }
  EXPECT_EQ(fatFsInfoOffset(readImageBytes(fat16, 0, kFatBootSize).data()), -1);
  boot[48] = 0x40; // beyond the reserved area
  EXPECT_EQ(fatFsInfoOffset(boot.data()), -1);
}

} // namespace
