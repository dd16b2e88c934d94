// Control-channel commands that act on the daemon process itself, for the
// whole-daemon tests of the simulated box:
//
//   exit-code N   sets the exit code the daemon ends with (0 to 255), as the
//                 reset button, the restart pages or the image writer do on
//                 the appliance; answers "exitCode N".
//   stuck-task    starts a task "Stuck" that blocks in a read no signal
//                 interrupts and never reads its messages, so the stop has to
//                 end without it; answers "Stuck <task id>".
//
// Registered by start-up only in the simulated box.
#pragma once

// Adds the commands to the control channel; false when one could not be added.
namespace vym::sim {

bool registerSimProcessCommands();

} // namespace vym::sim
