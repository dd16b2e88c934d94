/*
 * Passes each ChangeEffects call straight to the device layer, and reads the link word from
 * whichever interface is active at the time of the call.
 */
#include "vevevadezi/vym/daemon/board_change_effects.h"

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/notify/relay_output.h"

namespace vym::daemon {

void BoardChangeEffects::setOutput(int index, int value) {
  board::gpioDevice().setOutput(index, value);
}

void BoardChangeEffects::setRelay(int on) {
  notify::setRelayOutput(on != 0);
}

int BoardChangeEffects::slotState() {
  return files::storageSlotState();
}

bool BoardChangeEffects::readLinkState(uint32_t *word) {
  // Loaded once, so the null check and the read use the same interface even if activeInterface
  // changes meanwhile.
  net::NetInterface *active = net::activeInterface.load();
  if (active == nullptr)
    return false;
  // A failed read leaves the word as the caller preset it.
  active->readLinkState(word);
  return true;
}

} // namespace vym::daemon
