/*
 * Holds the memory card slot state in an atomic integer, so the single writer and its readers need
 * no lock. A mutex, condition variable and flag form a one-shot signal for the end of the slot
 * task's first pass. requestStorageSlotReport posts a message to the task named "SND".
 */
#include "vevevadezi/vym/core/files/slot_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"

namespace vym::files {

namespace {
std::atomic<int> slotState{SlotNoCard};
std::mutex firstPassLock;
std::condition_variable firstPassCame;
// Read and written only under firstPassLock. Once set it stays true, so a mark made before the
// wait is still seen.
bool firstPassDone = false;
} // namespace

int storageSlotState() {
  return slotState.load();
}

void publishStorageSlotState(int state) {
  slotState.store(state);
}

} // namespace vym::files

namespace vym::files {

void markStorageSlotFirstPass() {
  std::lock_guard<std::mutex> hold(firstPassLock);
  firstPassDone = true;
  firstPassCame.notify_all();
}

bool waitStorageSlotFirstPass(int timeoutMs) {
  std::unique_lock<std::mutex> hold(firstPassLock);
  // The predicate makes wait_for return true at once if the mark came first, and ignores spurious
  // wakeups.
  return firstPassCame.wait_for(hold, std::chrono::milliseconds(timeoutMs), [] { return firstPassDone; });
}

bool requestStorageSlotReport() {
  runtime::TaskMessage m{0, kMsgSlotReport, 0, 0};
  // postByName returning more than 0 means a task of that name received the message.
  return runtime::TaskRegistry::postByName("SND", &m) > 0;
}

} // namespace vym::files
