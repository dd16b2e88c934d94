#include "vevevadezi/vym/maint/slot/storage_slot_task.h"

#include <stdio.h>
#include <sys/stat.h>

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/maint/storage_slot.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/slot_backup.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

constexpr int64_t kPassTicks = 50;

bool takeOverWanted() {
  params::ParamTable *table = params::paramTable();
  if (runtime::KickOff.load() != 0 || table == nullptr)
    return false;
  const params::Param *autoSync = table->find("autoSync");
  return config::productHas(config::kFeatureSdCard) && autoSync != nullptr && autoSync->isOn();
}

// The card's settings and certificates become the device's. The parameters
// pass the table's validation line by line; the file is saved at once (and
// so mirrored back to a ready card) so that nothing older replaces them.
void takeOverCard() {
  params::ParamTable &table = *params::paramTable();
  {
    params::ParamBatch batch;
    table.load(params::ParamTable::kSlotFile);
  }
  restoreCertFiles(files::kSlotDir);
  if (table.save(params::ParamTable::kFile) != 0)
    perror("SND: saving the card's parameters");
}

void copyToCard() {
  if (!files::copyFile(params::ParamTable::kFile, params::ParamTable::kSlotFile, nullptr))
    perror("SND: copying the parameters to the card");
  params::backupCertificatesToSlot();
}

} // namespace

StorageSlotTask::StorageSlotTask() : Task("SND") {}

StorageSlotTask::~StorageSlotTask() {
  storageSlot().unmount();
}

void StorageSlotTask::pass(bool takeOver) {
  SlotDevice candidates[2];
  scanStorage(candidates, 1);
  // USB storage is recognised but not mounted: the slot is the SD card's.
  const SlotDevice &candidate = candidates[0];
  StorageSlot &slot = storageSlot();
  if (slot.attached() && (candidate.kind == SlotNothing || !slot.sameDevice(candidate)))
    slot.unmount();
  if (slot.attached() || candidate.kind != SlotSdCard || !slot.attach(candidate))
    return;
  bool tookOver = false;
  if (takeOver && (slot.state() == files::SlotReadOnly || slot.state() == files::SlotReady)) {
    takeOverCard();
    tookOver = true;
  }
  // After a take-over the save has mirrored the file already.
  if (slot.state() == files::SlotReady) {
    if (!tookOver)
      copyToCard();
    else
      params::backupCertificatesToSlot();
  }
}

void StorageSlotTask::run() {
  mkdir(platform::appPath(files::kSlotDir).c_str(), 0755);
  chmod(platform::appPath(files::kSlotDir).c_str(), 0755);
  bool takeOver = takeOverWanted();
  for (;;) {
    pass(takeOver);
    files::markStorageSlotFirstPass();
    takeOver = false;
    waitTicks(kPassTicks, -1);
  }
}

uint32_t StorageSlotTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & files::kMsgSlotReport) {
    storageSlot().reportState();
    return m->code & ~files::kMsgSlotReport;
  }
  // Configuration and address changes concern nothing here.
  return m->code & ~(runtime::MsgConfigChanged | runtime::MsgAddressChanged);
}

bool startStorageSlotTask() {
  StorageSlotTask *task = new StorageSlotTask();
  if (task->start(runtime::Task::kLargeStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::maint
