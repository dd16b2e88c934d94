// The simulated memory card slot.
//
// A card is a FAT image file of the host. "card-insert <image> [ro]" puts it
// in the slot as the SD host driver would show it: "/sys/block/mmcblk0/device/"
// with "cid" and "name", the lines of "/proc/partitions", and the block
// devices "/dev/mmcblk0" and "/dev/mmcblk0p1" (links to the image; a
// write-protected card ("ro") is a read-only loop device of the host, which
// refuses every write as the card's switch would). "card-remove" takes it
// out again; a mount of the card stays until the daemon unmounts it, as on
// the appliance. The mounts themselves go through the mount seam
// (sim_mounter.h: fusefat).
#pragma once

#include <string>

namespace vym::sim {

// The environment variable that names a card image to be in the slot when
// the box starts: "<image>", or "<image> ro" for a write-protected card.
extern const char *const kCardAtStartVariable;

// Registers the commands "card-insert" and "card-remove", and inserts the
// card of kCardAtStartVariable.
bool installSimulatedCardSlot();

// The commands' work, for tests: "" on success, else the reason.
std::string insertSimCard(const std::string &image, bool writeProtected);
std::string removeSimCard();

} // namespace vym::sim
