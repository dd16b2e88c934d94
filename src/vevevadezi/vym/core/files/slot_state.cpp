#include "vevevadezi/vym/core/slot_state.h"

#include <atomic>

namespace {
std::atomic<int> slotState{SlotNoCard};
}

int storageSlotState() {
  return slotState.load();
}

void publishStorageSlotState(int state) {
  slotState.store(state);
}
