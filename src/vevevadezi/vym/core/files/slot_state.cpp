#include "vevevadezi/vym/core/files/slot_state.h"

#include <atomic>

namespace vym::files {

namespace {
std::atomic<int> slotState{SlotNoCard};
}

int storageSlotState() {
  return slotState.load();
}

void publishStorageSlotState(int state) {
  slotState.store(state);
}

} // namespace vym::files
