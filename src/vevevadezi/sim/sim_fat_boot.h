// What the kernel's vfat reads of a FAT boot sector before it mounts the
// volume, and where FAT32 keeps its FSINFO sector. fusefat is laxer than the
// kernel: it mounts volumes the kernel refuses (a logical sector of 768
// bytes, for one), so the simulated mount applies the kernel's checks first.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vym::sim {

constexpr size_t kFatBootSize = 512;

// Why the kernel's vfat refuses the volume of this boot sector (in read-write
// and read-only alike); null when it mounts it. The checks: reserved sectors
// and FATs present, a valid media byte, a logical sector size that is a
// power of two from 512 to 4096, sectors per cluster a power of two.
const char *vfatBootFault(const uint8_t boot[kFatBootSize]);

// The byte offset of the FSINFO sector of a FAT32 boot sector (one whose
// 16-bit FAT size is 0), or -1 when the volume is no FAT32 or names none
// within its reserved area.
int64_t fatFsInfoOffset(const uint8_t boot[kFatBootSize]);

// The FSINFO sector's three signatures are right.
bool fatFsInfoValid(const uint8_t sector[kFatBootSize]);

} // namespace vym::sim
