// The FAT volume label of a memory card.
//
// fatVolumeLabel names a FAT12, FAT16 or FAT32 file system on a block device
// (or an image file): the label goes into the boot sector (and the FAT32
// backup boot sector) and into the volume-label entry of the root directory.
// On its way it checks the boot sector's geometry, reports differences of the
// FAT32 backup boot sector and repairs a FAT32 FSINFO sector whose magic
// numbers are wrong. Its reports go to stdout, as a file-system checker's do.
//
// The card is outside input: every sector number the boot sector names is
// checked against the geometry before anything is read or written there, and
// nothing is written unless every check passed. The writes of one call are
// collected first and applied at the end; the device may be mounted meanwhile.
#pragma once

#include <string_view>

namespace vym::maint {

// The longest label a FAT volume holds.
constexpr size_t kFatLabelLength = 11;

// Writes text (1 to 11 characters) as the volume label of the FAT file system
// on devicePath (an appliance path). 1 when every change was written and the
// device closed without error; 0 otherwise (a text of 12 or more characters
// is refused with a message before the device is opened).
int fatVolumeLabel(const char *devicePath, std::string_view text);

} // namespace vym::maint
