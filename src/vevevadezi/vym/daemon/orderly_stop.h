// The orderly stop after the supervisor loop.
#pragma once

// Takes the interface down, writes a deferred save of the parameters, closes the GPIO device, releases
// certificates, filters and VLAN slots, stops syslog and unmounts the web image; then flushes standard output
// and error and ends the process with `exitCode`.
//
// The process ends here rather than returning from main: tasks may still run
// (one stuck in a blocking call outlives the loop by design), and the task
// registry, the parameters, the environment and the static objects must stay
// intact under them until the very end, or a late access would crash and the
// crash handler's status 0 would replace the exit code the start script needs.
namespace vym::daemon {

[[noreturn]] void orderlyStop();

} // namespace vym::daemon
