// The storage slot: the one memory card slot of the products with the SD card
// feature, its record and the reports of its state.
//
// Only the "SND" task (storage_slot_task.h) changes the record. Other threads
// read the state (an atomic, also published through files::storageSlotState)
// and take copies of the texts under the record's lock.
//
// Every change of the state is reported once: to the Notify task (the card
// events), to the relay (notify::handleRelayEvent: SD in, out, or unusable)
// and, when `disp_sdc` is on, to the front display (E2 unusable, E3
// write-protected, E4 no card).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "vevevadezi/vym/maint/slot/slot_scan.h"

namespace vym::maint {

class StorageSlot {
public:
  explicit StorageSlot(const char *mountPoint);

  // Reports s when it differs from the current state, then stores it. 0 for
  // a value outside 0..3, else s.
  int setState(int s);
  // Reports the current state again as a change from "no card".
  void reportState();
  // setState(0); unmounts (forced, else detached) and clears the record. 1,
  // or 0 when the card could not be unmounted (the record stays).
  int unmount();
  // Mounts "/dev/<device><partition>" as vfat, read-write, else read-only
  // (state 3, 2, or 1 when neither works), labels a mounted card with the
  // product's default name and "_SD", reports the state. The mounted flag.
  int mount(const char *partition);
  // Takes an SD card into the empty slot and mounts it (its first partition,
  // else the whole device). 1 when mounted; 0 when the slot was taken, the
  // candidate is no SD card, or no mount worked (the record then stays with
  // state 1 until unmounted).
  int attach(const SlotDevice &candidate);
  // Writes text as the card's FAT volume label. 1 written; 0 (label empty)
  // otherwise.
  int setLabel(std::string_view text);
  bool sameDevice(const SlotDevice &other) const;

  int state() const { return state_.load(); }
  bool attached() const;
  bool mounted() const;
  SlotDevice device() const;
  std::string label() const;
  const std::string &mountPoint() const { return mountPoint_; }

private:
  void report(int previous, int s);
  std::string devicePathForLabel();

  const std::string mountPoint_;
  mutable std::mutex lock_; // the texts and the flags
  SlotDevice device_;
  std::string label_;
  bool mounted_ = false;
  std::atomic<int> state_{0};
};

// The slot's record ("/var/slot1"), never freed.
StorageSlot &storageSlot();

} // namespace vym::maint
