// "SND": the task that watches the storage slot.
//
// Every half second it looks for a card, takes a new one into the slot
// (mount, label, report) and unmounts one that is gone or changed. A card
// that becomes ready gets a copy of the parameter file and the certificates.
// At the first start after power-up (KickOff 0) the card's parameter file and
// certificates are taken over into the device: the parameters through the
// table's validation, the certificates only when they load.
//
// A MsgSlotReport makes it report the slot's state again (the Notify task
// asks at its start). The first pass ends with files::markStorageSlotFirstPass.
#pragma once

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::maint {

class StorageSlotTask : public runtime::Task {
public:
  StorageSlotTask();
  // Unmounts the slot.
  ~StorageSlotTask() override;

  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  // One pass of the loop: scan, unmount what went, attach what came.
  void pass(bool takeOver);
};

// Creates and starts "SND" (65536-byte stack); false when it did not start.
bool startStorageSlotTask();

} // namespace vym::maint
