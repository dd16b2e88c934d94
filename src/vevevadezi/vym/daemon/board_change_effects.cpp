#include "vevevadezi/vym/daemon/board_change_effects.h"

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/panel/status_display.h"

namespace vym::daemon {

void BoardChangeEffects::setOutput(int index, int value) {
  board::gpioDevice().setOutput(index, value);
}

void BoardChangeEffects::setRelay(int on) {
  notify::setRelayOutput(on != 0);
}

bool BoardChangeEffects::displayExists() {
  return panel::statusDisplayExists();
}

int BoardChangeEffects::displayPowerState() {
  return panel::statusDisplay().state() &
         (panel::StatusDisplay::kSupply1Failed | panel::StatusDisplay::kSupply2Failed);
}

void BoardChangeEffects::displayShow(int first, int second, int flags) {
  panel::statusDisplay().show(static_cast<char>(first), static_cast<char>(second),
                              static_cast<unsigned>(flags));
}

int BoardChangeEffects::slotState() {
  return files::storageSlotState();
}

bool BoardChangeEffects::readLinkState(uint32_t *word) {
  net::NetInterface *active = net::activeInterface.load();
  if (active == nullptr)
    return false;
  // A failed read leaves the word as the caller preset it.
  active->readLinkState(word);
  return true;
}

} // namespace vym::daemon
