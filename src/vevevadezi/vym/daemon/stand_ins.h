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

// --- Storage slot -------------------------------------------------------------
// Creates and starts the "SND" task (65536-byte stack), which watches the
// memory card slot. The stand-in starts nothing.
namespace vym::daemon {

void standInStartStorageSlotTask();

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

// --- Device events and port power ----------------------------------------------
// disconnectPort(port): takes the devices of a USB port from their clients
// (the start page's "disconnect"). The stand-in revokes every row in use on
// the port.
void standInDisconnectPort(int port);

// --- Relay output -------------------------------------------------------------
// handleRelayEvent: switches the relay for an event code (1 restart, 2 link
// down, 4 link up, 0x10/0x20 supply up, 0x40/0x80 supply down).
void standInHandleRelayEvent(int code);

// --- Syslog ------------------------------------------------------------------------
// SysLog::start; SysLog::stop (true when the client stopped and may be freed).
void standInSysLogStart();
bool standInSysLogStop();

// --- Service tasks ------------------------------------------------------------------
// Each creates its task and starts it detached (20480 bytes unless noted).
void standInStartSlpResponder(); // "SLP"
// "Bonjour": datagram service on 5353 with the mDNS group on the interface,
// probe reset with the default name; sets the mDNS task id. Also what
// "LazyHubWatcher" runs when `bonjour` is on and no responder runs.
void standInStartMdnsResponder();

// --- Port power -------------------------------------------------
// checkPortPowerTimers: switches USB port power back on after its pause.
void standInCheckPortPowerTimers();

} // namespace vym::daemon
