// Stand-ins for the subsystems that start-up and the supervisor call but that
// are not built yet.
//
// Each function is named for what it stands in for and says what the real one
// must do; when that subsystem lands, its call replaces the stand-in at the one
// place that calls it, and the stand-in is deleted. docs/architecture.md lists
// them all ("Start-up stand-ins").
//
// Stand-ins behave as the simulated box needs: nothing optional exists (no
// display, relay), and the interface flags of eth0 are real.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/daemon/startup_state.h"

namespace vym::daemon {

// --- GPIO device, status display, buttons and LEDs ----------------------------
// Creates and starts the "GPio" task (buttons, LED patterns; 20480 bytes).
// The stand-in's task runs GpioDevice::init and sets the network LED, then
// ends: no buttons yet.
void standInStartGpioTask();
// Whether the status display object exists; the failed power inputs it
// shows as dots (0: all fine); StatusDisplay::update and
// StatusDisplay::show(code, flags).
bool standInStatusDisplayExists();
int standInStatusDisplayPowerState();
void standInStatusDisplayUpdate();
void standInStatusDisplayShow(const char *code, int flags);
// Creates and starts the "Blinker" task of the single-LED boards.
void standInStartBlinkerTask();

} // namespace vym::daemon
