// Finding what sits in the storage slot: the SD card through sysfs, USB
// storage devices through the kernel's SCSI list. The texts come from the
// card and the devices: every copy is bounded and keeps printable characters
// only.
#pragma once

#include <string>

namespace vym::maint {

enum SlotKind : int {
  SlotNothing = 0,
  SlotSdCard = 2,
  SlotUsbStorage = 3,
};

// One device in (or for) the slot.
struct SlotDevice {
  int kind = SlotNothing;
  std::string device;       // block device name ("mmcblk0"), at most 15 characters
  std::string partition;    // partition suffix ("p1", "1"), at most 15
  std::string manufacturer; // "mvsdio" (the SD host driver) or the SCSI vendor, at most 31
  std::string product;      // "SD " and the card's name, or the SCSI model, at most 31
  std::string identity;     // the card's CID text, at most 32

  // Kind, device, manufacturer and product equal.
  bool sameDevice(const SlotDevice &other) const;
};

// The SD card from "/sys/block/mmcblk0/device/" ("cid", "name"). 1 when a
// card is present (candidate filled), else 0.
int detectSdCard(SlotDevice &candidate);

// The USB storage devices of a "/proc/scsi/scsi" text, into out[0..count);
// the number found.
int parseScsiList(const std::string &text, SlotDevice *out, int count);

// candidates[0] the SD card when one is present, the USB storage devices in
// the following records (at most extra of them). 1 when the SCSI list could
// be read.
int scanStorage(SlotDevice *candidates, int extra);

} // namespace vym::maint
