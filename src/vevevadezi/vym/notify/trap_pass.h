// What the trap pass sends for a ring slot, and which events the trap
// switches allow.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/trap_sender.h"

namespace vym::notify {

// The variables of the trap for a slot: code and text from the event, the
// slot's port, and for USB events its three texts.
TrapVariables trapVariablesFor(const NotifyEvent &slot);

// The events whose trap switch is on (`trapdev`, `trapact`, `trap_pwr`,
// `trap_lnk`, `trap_sdunusable`, `trap_sdinout`).
uint32_t allowedTrapEvents();

} // namespace vym::notify
