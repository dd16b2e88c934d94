#include "vevevadezi/sim/sim_fat_boot.h"

namespace vym::sim {

namespace {

uint32_t le16(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const uint8_t *p) {
  return le16(p) | le16(p + 2) << 16;
}

bool powerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint32_t kFsInfoTrail = 0xaa550000;

} // namespace

const char *vfatBootFault(const uint8_t boot[kFatBootSize]) {
  uint32_t sectorSize = le16(boot + 11);
  uint32_t perCluster = boot[13];
  uint32_t reserved = le16(boot + 14);
  uint32_t fats = boot[16];
  uint8_t media = boot[21];
  if (reserved == 0)
    return "bogus number of reserved sectors";
  if (fats == 0)
    return "bogus number of FAT structure";
  if (media < 0xf8 && media != 0xf0)
    return "invalid media value";
  if (!powerOfTwo(sectorSize) || sectorSize < 512 || sectorSize > 4096)
    return "bogus logical sector size";
  if (!powerOfTwo(perCluster))
    return "bogus sectors per cluster";
  return nullptr;
}

int64_t fatFsInfoOffset(const uint8_t boot[kFatBootSize]) {
  if (vfatBootFault(boot) != nullptr || le16(boot + 22) != 0)
    return -1;
  uint32_t sector = le16(boot + 48);
  if (sector == 0 || sector >= le16(boot + 14))
    return -1;
  return static_cast<int64_t>(sector) * le16(boot + 11);
}

bool fatFsInfoValid(const uint8_t sector[kFatBootSize]) {
  return le32(sector) == kFsInfoLead && le32(sector + 484) == kFsInfoStruct &&
         le32(sector + 508) == kFsInfoTrail;
}

} // namespace vym::sim
