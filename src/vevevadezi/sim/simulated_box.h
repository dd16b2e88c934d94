// The simulated box: the one entry through which the daemon uses the simulator.
//
// In a simulated box (isSimulatedBox(): the root directory says so) the daemon
// calls installSimulatedBox once, early in start-up and before any step that
// may wait. It replaces every platform seam with its simulated twin (mounts,
// GPIO driver, PHY registers, VLAN devices, usbfs, wall clock), registers the
// simulator's control-channel commands and the caller's own, starts the
// simulated USB host and opens the control channel.
#pragma once

#include <stddef.h>

#include "vevevadezi/sim/control_channel.h"

// A control-channel command the daemon adds (read-only observations).
namespace vym::sim {

struct SimCommand {
  const char *name;
  SimCommandHandler handler;
};

// False when the box is not simulated (nothing is installed) or a part of the
// simulator could not start (the reason went to standard error; what could
// start runs).
bool installSimulatedBox(const SimCommand *extraCommands, size_t count);

} // namespace vym::sim
