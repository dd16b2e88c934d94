#include "vevevadezi/vym/maint/slot/fat_geometry.h"

#include <stdio.h>
#include <string.h>
#include <vector>

#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/maint/slot/fat_device.h"

namespace vym::maint {

namespace {

using text::getLe16;
using text::getLe32;
using text::putLe16;
using text::putLe32;

constexpr int64_t kFat12MaxClusters = 4084;
constexpr int64_t kFat16MaxClusters = 65524;
constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint16_t kSectorEnd = 0xaa55;

// The fields of the boot sector the checks use.
struct BootFields {
  uint32_t bytesPerSector, sectorsPerCluster, reserved, fats, rootEntries;
  int64_t totalSectors, fatSectors;
  uint32_t fatSize16, fatSize32, rootCluster, fsInfoSector, backupSector;
};

BootFields bootFields(const uint8_t *b) {
  BootFields f;
  f.bytesPerSector = getLe16(b + 11);
  f.sectorsPerCluster = b[13];
  f.reserved = getLe16(b + 14);
  f.fats = b[16];
  f.rootEntries = getLe16(b + 17);
  f.totalSectors = getLe16(b + 19) != 0 ? getLe16(b + 19) : getLe32(b + 32);
  f.fatSize16 = getLe16(b + 22);
  f.fatSize32 = getLe32(b + 36);
  f.fatSectors = f.fatSize16 != 0 ? f.fatSize16 : f.fatSize32;
  f.rootCluster = getLe32(b + 44);
  f.fsInfoSector = getLe16(b + 48);
  f.backupSector = getLe16(b + 50);
  return f;
}

bool refuse(const char *why) {
  printf("Not a usable FAT file system: %s.\n", why);
  return false;
}

// A sector the boot sector names inside the reserved area (never the boot
// sector itself), as the file-system checker accepts it.
bool inReservedArea(uint32_t sector, const BootFields &f) {
  return sector > 0 && sector < f.reserved;
}

void reportBackupDifferences(const uint8_t *boot, const uint8_t *backup) {
  printf("There are differences between boot sector and its backup.\n");
  printf("Differences: (offset:original/backup)\n  ");
  int column = 2;
  bool first = true;
  for (int i = 0; i < kFatBootSectorSize; ++i) {
    if (boot[i] == backup[i])
      continue;
    char item[32];
    int len = snprintf(item, sizeof item, "%u:%02x/%02x", i, boot[i], backup[i]);
    const char *sep = first ? "" : ", ";
    if (!first && column + 2 + len > 78) {
      sep = ",\n  ";
      column = 2;
    } else if (!first) {
      column += 2;
    }
    printf("%s%s", sep, item);
    column += len;
    first = false;
  }
  printf("\n  Not automatically fixing this.\n");
}

void checkBackupBootSector(FatDevice &dev, const uint8_t *boot, const BootFields &f, FatGeometry *geo) {
  if (f.backupSector != 0 && (!inReservedArea(f.backupSector, f) || f.backupSector == f.fsInfoSector))
    printf("Backup boot sector %u lies outside the reserved area: not used.\n", f.backupSector);
  if (inReservedArea(f.backupSector, f) && f.backupSector != f.fsInfoSector) {
    geo->backupBootOffset = int64_t{f.backupSector} * f.bytesPerSector;
    uint8_t backup[kFatBootSectorSize];
    if (!dev.read(geo->backupBootOffset, backup, sizeof backup))
      geo->backupBootOffset = -1;
    else if (memcmp(boot, backup, sizeof backup) != 0)
      reportBackupDifferences(boot, backup);
    if (geo->backupBootOffset >= 0)
      return;
  }
  printf("There is no backup boot sector.\n");
  printf(f.reserved < 3 ? "And there is no space for creating one!\n"
                        : "  Auto-creating backup boot block.\n");
}

void checkFsInfo(FatDevice &dev, const BootFields &f) {
  if (!inReservedArea(f.fsInfoSector, f)) {
    if (f.fsInfoSector != 0 && f.fsInfoSector != 0xffff)
      printf("FSINFO sector %u lies outside the reserved area: not used.\n", f.fsInfoSector);
    printf("No FSINFO sector\n  Not automatically creating it.\n");
    return;
  }
  int64_t offset = int64_t{f.fsInfoSector} * f.bytesPerSector;
  uint8_t info[kFatBootSectorSize];
  if (!dev.read(offset, info, sizeof info)) {
    printf("No FSINFO sector\n  Not automatically creating it.\n");
    return;
  }
  uint32_t lead = getLe32(info), strukt = getLe32(info + 484);
  uint16_t end = getLe16(info + 510);
  if (lead == kFsInfoLead && strukt == kFsInfoStruct && end == kSectorEnd)
    return;
  printf("FSINFO sector has bad magic number(s):\n");
  if (lead != kFsInfoLead)
    printf("  Offset %lu: 0x%08x != expected 0x%08x\n", 0ul, lead, kFsInfoLead);
  if (strukt != kFsInfoStruct)
    printf("  Offset %lu: 0x%08x != expected 0x%08x\n", 484ul, strukt, kFsInfoStruct);
  if (end != kSectorEnd)
    printf("  Offset %lu: 0x%04x != expected 0x%04x\n", 510ul, end, kSectorEnd);
  printf("  Auto-correcting it.\n");
  putLe32(info, kFsInfoLead);
  putLe32(info + 484, kFsInfoStruct);
  putLe32(info + 488, 0xffffffff);
  putLe32(info + 492, 2);
  putLe16(info + 510, kSectorEnd);
  dev.change(offset, info, sizeof info);
}

// The root directory of a FAT32 volume: its first cluster, or the fixed area
// of an old-style volume.
bool locateFat32Root(const BootFields &f, int64_t dataStart, int64_t fixedRoot, FatGeometry *geo) {
  if (f.rootCluster == 0 && f.rootEntries == 0)
    return refuse("FAT32 without a root directory");
  if (f.rootCluster == 0) {
    printf("Warning: FAT32 root dir not in cluster chain! Compatibility mode...\n");
    geo->rootOffset = fixedRoot;
    geo->rootEntries = f.rootEntries;
    return true;
  }
  if (f.rootEntries != 0)
    printf("Warning: FAT32 root dir is in a cluster chain, but a separate root dir\n"
           "  area is defined. Cannot fix this easily.\n");
  if (f.rootCluster < 2 || f.rootCluster >= geo->clusters + 2)
    return refuse("the root directory cluster lies outside the data area");
  geo->rootOffset = dataStart + (int64_t{f.rootCluster} - 2) * geo->clusterBytes;
  geo->rootEntries = static_cast<uint32_t>(geo->clusterBytes / 32);
  return true;
}

bool checkFat32(FatDevice &dev, const uint8_t *boot, const BootFields &f, int64_t dataStart,
                int64_t fixedRoot, FatGeometry *geo) {
  if (!locateFat32Root(f, dataStart, fixedRoot, geo))
    return false;
  if (geo->clusters <= kFat16MaxClusters)
    printf("Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,\n"
           "  but has only %lu clusters, less than the required minimum of %d.\n"
           "  This may lead to problems on some systems.\n",
           static_cast<unsigned long>(geo->clusters), static_cast<int>(kFat16MaxClusters + 1));
  checkBackupBootSector(dev, boot, f, geo);
  checkFsInfo(dev, f);
  return true;
}

bool checkSizes(const BootFields &f) {
  if (f.bytesPerSector == 0 || f.bytesPerSector % 512 != 0)
    return refuse("the sector size is not a multiple of 512");
  if (f.sectorsPerCluster == 0)
    return refuse("no sectors per cluster");
  if (f.fats != 1 && f.fats != 2)
    return refuse("not one or two FATs");
  if (f.reserved == 0)
    return refuse("no reserved sectors");
  if (f.fatSectors == 0)
    return refuse("no FAT");
  if (f.totalSectors < 2)
    return refuse("no sectors");
  return true;
}

} // namespace

bool checkFatGeometry(FatDevice &dev, const uint8_t *boot, FatGeometry *geo) {
  BootFields f = bootFields(boot);
  if (!checkSizes(f))
    return false;
  std::vector<uint8_t> last(f.bytesPerSector);
  if (!dev.read(((f.totalSectors & ~int64_t{1}) - 1) * f.bytesPerSector, last.data(), last.size()))
    return refuse("the last sector cannot be read");
  // Everything in signed 64 bits: a data area that starts past the end of the
  // volume is a refusal, never a huge cluster count.
  int64_t sector = f.bytesPerSector;
  int64_t fixedRoot = (int64_t{f.reserved} + int64_t{f.fats} * f.fatSectors) * sector;
  int64_t dataStart = fixedRoot + (int64_t{f.rootEntries} * 32 + sector - 1) / sector * sector;
  geo->bytesPerSector = f.bytesPerSector;
  geo->reservedSectors = f.reserved;
  geo->clusterBytes = int64_t{f.sectorsPerCluster} * sector;
  if (f.totalSectors * sector <= dataStart)
    return refuse("the data area starts past the end of the volume");
  geo->clusters = (f.totalSectors * sector - dataStart) / geo->clusterBytes;
  if (f.fatSize16 == 0) {
    geo->fatBits = 32;
  } else {
    geo->fatBits = geo->clusters <= kFat12MaxClusters ? 12 : 16;
    if (geo->clusters > kFat16MaxClusters)
      return refuse("too many clusters for FAT16");
    geo->rootOffset = fixedRoot;
    geo->rootEntries = f.rootEntries;
  }
  if (geo->fatBits == 32 && !checkFat32(dev, boot, f, dataStart, fixedRoot, geo))
    return false;
  if (f.fatSectors * sector * 8 / geo->fatBits - 2 < geo->clusters)
    return refuse("the FAT is too small for all clusters");
  if (geo->rootEntries == 0)
    return refuse("no root directory");
  if (f.rootEntries % 16 != 0)
    return refuse("the root directory is not a whole number of sectors");
  return true;
}

} // namespace vym::maint
