// The state of the memory card slot, as the storage slot task last reported it.
//
// Written only by the task that watches the slot; read without a lock by the
// parameter file (the card copy), the change actions (the display codes) and
// the copies to the card. Until that task runs the state is SlotNoCard.
#pragma once

#include <stdint.h>

namespace vym::files {

enum SlotState : int {
  SlotNoCard = 0,   // no card
  SlotUnusable = 1, // present, but no FAT file system could be mounted
  SlotReadOnly = 2, // mounted read-only (write-protected)
  SlotReady = 3,    // mounted read-write
};

int storageSlotState();
void publishStorageSlotState(int state);

// The storage slot task ends its first pass (detection, mount, take-over of
// the card's settings) with markStorageSlotFirstPass; start-up waits for it
// at most timeoutMs before it saves the parameters. True when it came.
void markStorageSlotFirstPass();
bool waitStorageSlotFirstPass(int timeoutMs);

// The message code bit (beside runtime::TaskMessageCode) that asks "SND" for
// that report.
constexpr uint32_t kMsgSlotReport = 0x20;

// Asks the storage slot task ("SND") to report the slot's current state
// again, as a change from "no card" (the Notify task learns it at its start).
// False when no such task runs.
bool requestStorageSlotReport();

// Where a card is mounted, and where copies of files below "/flash" go.
constexpr const char *kSlotDir = "/var/slot1";

} // namespace vym::files
