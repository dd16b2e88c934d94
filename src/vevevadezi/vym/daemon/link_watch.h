// What the supervisor does about the Ethernet link word and the power inputs.
//
// The link word has bit n set when PHY n has link. A change is an event for
// "Notify" and the relay; the display shows "E5" while the link is incomplete,
// and the beeper (when asked for) beeps once a second meanwhile.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/notify/relay_output.h"

// Display flags for "E5".
namespace vym::daemon {

constexpr int kDisplayRemove = 0x08;
constexpr int kDisplayAddBlinking = 0x24;

// Notify event of a link change.
constexpr uint32_t kLinkChangedEvent = 0x8000000;

// The word of a complete link: both PHYs (0x11) on product 353, else the bit
// of the product's PHY address.
uint32_t completeLinkWord(int productId, int phy0Addr);
// The word the supervisor starts from: 0x11 on product 353, else 0x10.
uint32_t initialLinkWord(int productId);

struct LinkWordActions {
  bool changed = false; // the word differs from the last one
  bool notify = false;  // queue kLinkChangedEvent with "Notify"
  int displayFlags = 0; // show "E5" with these flags (0: leave the display)
  int relayEvent = 0;   // notify::kRelayNetUp / kRelayNetDown, 0 for none
  bool beep = false;    // one short beep
};

// dispLnk, beepLnk: the parameters of the same names.
LinkWordActions linkWordActions(uint32_t word, uint32_t lastWord, uint32_t completeWord, bool dispLnk,
                                bool beepLnk);

// The relay events of a change of the power inputs (bit 0 supply 1, bit 1
// supply 2; a set bit means the supply is present), in bit order. Returns the
// number of events written to events (at most 2).
int powerInputRelayEvents(uint32_t inputs, uint32_t lastInputs, int events[2]);

} // namespace vym::daemon
