// The daemon's one entry.
#pragma once

// Brings the device up in its fixed order, supervises it until no task is
// left or a stop was asked for, takes it down in order and ends the process
// with `exitCode` (the start script reads it: 1 finishes a software install,
// 2 a firmware update or a reset). Does not return.
namespace vym::daemon {

int runDaemon(int argc, char **argv, char **envp);

} // namespace vym::daemon
