// The wiring of the daemon: the one place that installs every hook and seam
// through which a lower layer reaches code built above it, and the only user
// of the simulator.
#pragma once

// The hooks of the lower layers: the parameter classes' translation and
// password hash, the resolver's settings, the settings source of the core
// code, the board's network LED for the interfaces, the effects of parameter
// changes on the board (port power, relay, display). Once, at the top of
// start-up, before the parameter table is built and before any thread runs.
namespace vym::daemon {

void installDaemonHooks();

// In a simulated box: the simulated twins of the platform seams, the
// simulator's commands with the daemon's observation commands, and the
// control channel. Nothing on the appliance, or in a build without the
// simulator.
void installSimulatorWhenSimulated();

} // namespace vym::daemon
