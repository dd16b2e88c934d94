/*
 * Decides what the supervisor does about a new link word or power-input reading, and which link
 * word counts as complete for a product.
 */
#include "vevevadezi/vym/daemon/link_watch.h"

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/daemon/startup_state.h"

namespace vym::daemon {

uint32_t completeLinkWord(int productId, int phy0Addr) {
  if (config::productTraits(static_cast<uint32_t>(productId)).twoEthernet)
    return 0x11;
  // An address outside 0..31 cannot be shifted into a 32-bit word, so it falls back to 0x10.
  if (phy0Addr < 0 || phy0Addr > 31)
    return 0x10;
  return 1u << phy0Addr;
}

uint32_t initialLinkWord(int productId) {
  return config::productTraits(static_cast<uint32_t>(productId)).twoEthernet ? 0x11 : 0x10;
}

LinkWordActions linkWordActions(uint32_t word, uint32_t lastWord, uint32_t completeWord, bool dispLnk,
                                bool beepLnk) {
  LinkWordActions actions;
  if (word != lastWord) {
    actions.changed = true;
    actions.notify = true;
    if (dispLnk)
      actions.displayFlags = word == completeWord ? kDisplayRemove : kDisplayAddBlinking;
    actions.relayEvent = word != 0 ? notify::kRelayNetUp : notify::kRelayNetDown;
  }
  // Decided on every call, not only on a change, so the beep repeats while the link stays
  // incomplete.
  actions.beep = word != completeWord && beepLnk;
  return actions;
}

int powerInputRelayEvents(uint32_t inputs, uint32_t lastInputs, int events[2]) {
  int count = 0;
  // XOR keeps only the changed bits: 0b01 to 0b10 gives 0b11, so two events, Power1Down then
  // Power2Up.
  uint32_t changed = inputs ^ lastInputs;
  if (changed & 1)
    events[count++] = (inputs & 1) ? notify::kRelayPower1Up : notify::kRelayPower1Down;
  if (changed & 2)
    events[count++] = (inputs & 2) ? notify::kRelayPower2Up : notify::kRelayPower2Down;
  return count;
}

} // namespace vym::daemon
