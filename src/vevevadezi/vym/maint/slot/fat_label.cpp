#include "vevevadezi/vym/maint/slot/fat_label.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/maint/slot/fat_device.h"
#include "vevevadezi/vym/maint/slot/fat_geometry.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0f;
constexpr uint8_t kDeletedEntry = 0xe5;
constexpr int kDirEntrySize = 32;

// The local time in FAT form. A clock before 1980 (not yet set) gives
// 1980-01-01 00:00:00, one past 2107 the last day FAT can hold.
void fatTimeAndDate(uint16_t *fatTime, uint16_t *fatDate) {
  struct tm t {};
  if (!runtime::localTime(runtime::wallClockSeconds(), &t) || t.tm_year < 80) {
    *fatTime = 0;
    *fatDate = 1 + 1 * 32;
    return;
  }
  if (t.tm_year > 207) {
    *fatTime = 23 * 2048 + 59 * 32 + 29;
    *fatDate = static_cast<uint16_t>(31 + 12 * 32 + 127 * 512);
    return;
  }
  *fatTime = static_cast<uint16_t>(t.tm_sec / 2 + t.tm_min * 32 + t.tm_hour * 2048);
  *fatDate = static_cast<uint16_t>(t.tm_mday + (t.tm_mon + 1) * 32 + (t.tm_year - 80) * 512);
}

// Puts the label into the boot sector (read through the changes so far) and
// queues it, and its FAT32 backup.
bool labelBootSector(FatDevice &dev, const FatGeometry &geo, const char *label) {
  uint8_t boot[kFatBootSectorSize];
  if (!dev.read(0, boot, sizeof boot))
    return false;
  int sigAt = geo.fatBits == 32 ? 66 : 38;
  if (boot[sigAt] != kExtendedBootSignature) {
    boot[sigAt] = kExtendedBootSignature;
    memset(boot + sigAt + 1, 0, 4);
    const char *type = geo.fatBits == 12 ? "FAT12   " : geo.fatBits == 16 ? "FAT16   " : "FAT32   ";
    memcpy(boot + sigAt + 16, type, 8);
  }
  memcpy(boot + sigAt + 5, label, kFatLabelLength);
  dev.change(0, boot, sizeof boot);
  if (geo.fatBits == 32 && geo.backupBootOffset >= 0)
    dev.change(geo.backupBootOffset, boot, sizeof boot);
  return true;
}

// Finds the label entry of the root directory, or the end of the directory
// when that comes first; -1 for neither (a full directory) or a read error.
int64_t findLabelEntry(FatDevice &dev, const FatGeometry &geo, uint8_t *entry) {
  for (uint32_t i = 0; i < geo.rootEntries; ++i) {
    int64_t at = geo.rootOffset + int64_t{i} * kDirEntrySize;
    if (!dev.read(at, entry, kDirEntrySize)) {
      printf("Cannot read the root directory.\n");
      return -1;
    }
    uint8_t attr = entry[11];
    if (attr == kAttrLongName)
      continue;
    if (entry[0] == 0)
      return at;
    if ((attr & (kAttrVolumeLabel | 0x10)) == kAttrVolumeLabel && entry[0] > ' ' &&
        entry[0] != kDeletedEntry && entry[0] != 0x7f)
      return at;
  }
  printf("The root directory has no free entry for the label.\n");
  return -1;
}

bool labelRootEntry(FatDevice &dev, const FatGeometry &geo, const char *label) {
  uint8_t entry[kDirEntrySize];
  int64_t at = findLabelEntry(dev, geo, entry);
  if (at < 0)
    return false;
  memcpy(entry, label, kFatLabelLength);
  entry[11] = kAttrVolumeLabel;
  // A label owns no cluster and has no size.
  text::putLe16(entry + 20, 0);
  text::putLe16(entry + 26, 0);
  text::putLe32(entry + 28, 0);
  uint16_t fatTime, fatDate;
  fatTimeAndDate(&fatTime, &fatDate);
  text::putLe16(entry + 22, fatTime);
  text::putLe16(entry + 24, fatDate);
  dev.change(at, entry, sizeof entry);
  return true;
}

} // namespace

int fatVolumeLabel(const char *devicePath, std::string_view text) {
  if (text.size() > kFatLabelLength) {
    fprintf(stderr, "makelabel: labels can be no longer than 11 characters\n");
    return 0;
  }
  if (text.empty() || devicePath == nullptr)
    return 0;
  char label[kFatLabelLength + 1];
  memset(label, ' ', kFatLabelLength);
  memcpy(label, text.data(), text.size());
  label[kFatLabelLength] = '\0';

  FatDevice dev;
  if (!dev.open(platform::appPath(devicePath).c_str()))
    return 0;
  uint8_t boot[kFatBootSectorSize];
  FatGeometry geo;
  if (!dev.read(0, boot, sizeof boot) || !checkFatGeometry(dev, boot, &geo))
    return 0;
  if (!labelBootSector(dev, geo, label) || !labelRootEntry(dev, geo, label))
    return 0;
  bool written = dev.apply();
  return dev.close() && written ? 1 : 0;
}

} // namespace vym::maint
