// The geometry of a FAT file system as its boot sector gives it, checked
// before anything on the device is touched.
#pragma once

#include <stdint.h>

namespace vym::maint {

class FatDevice;

// The boot sector is read and written in this size; the sector size may be
// larger.
constexpr int kFatBootSectorSize = 512;

struct FatGeometry {
  int fatBits = 0; // 12, 16 or 32
  uint32_t bytesPerSector = 0;
  uint32_t reservedSectors = 0;
  int64_t clusters = 0;
  int64_t clusterBytes = 0;
  int64_t rootOffset = 0;        // the fixed root area, or the first root cluster
  uint32_t rootEntries = 0;      // directory entries at rootOffset
  int64_t backupBootOffset = -1; // FAT32 backup boot sector, -1 for none
};

// Checks the geometry of boot (the first 512 bytes of the device) and fills
// geo. FAT32 reports go to stdout: differences of the backup boot sector and
// a FSINFO sector with wrong magic numbers, whose repair joins the device's
// changes. A sector number outside the reserved area counts as absent and is
// never read or written. False (with a report) when the file system cannot be
// labelled safely.
bool checkFatGeometry(FatDevice &dev, const uint8_t *boot, FatGeometry *geo);

} // namespace vym::maint
