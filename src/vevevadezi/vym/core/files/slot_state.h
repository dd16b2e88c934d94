// The state of the memory card slot, as the storage slot task last reported it.
//
// Written only by the task that watches the slot; read without a lock by the
// parameter file (the card copy), the change actions (the display codes) and
// the copies to the card. Until that task runs the state is SlotNoCard.
#pragma once

namespace vym::files {

enum SlotState : int {
  SlotNoCard = 0,   // no card
  SlotUnusable = 1, // present, but no FAT file system could be mounted
  SlotReadOnly = 2, // mounted read-only (write-protected)
  SlotReady = 3,    // mounted read-write
};

int storageSlotState();
void publishStorageSlotState(int state);

// Where a card is mounted, and where copies of files below "/flash" go.
constexpr const char *kSlotDir = "/var/slot1";

} // namespace vym::files
