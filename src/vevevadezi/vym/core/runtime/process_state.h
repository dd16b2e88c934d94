// Process-wide values of the start-up code that other parts read or set.
//
// They are atomics because task threads, the supervisor and the signal
// handlers all touch them; a 64-bit store is not atomic on the 32-bit target.
#pragma once

#include <atomic>
#include <stdint.h>

// The start count passed by the start script in "KickOff"; -1 when unset.
namespace vym::runtime {

extern std::atomic<int> KickOff;
// Returned by the daemon: 1 after a software package was installed, 2 after a
// firmware image was written or the reset button deleted the parameter file.
extern std::atomic<int> exitCode;
// Tick of the last SIGTERM or SIGINT; 0 when none came.
extern std::atomic<int64_t> shutdownTick;
// Any value above 0 makes the supervisor start "ShutDown".
extern std::atomic<int> shutdowns;
extern std::atomic<int> sigInts;
// Replaced at start by 80, 443 and 161.
extern std::atomic<int> httpPort;
extern std::atomic<int> httpsPort;
extern std::atomic<int> snmpPort;
// Id of the running mDNS responder task; -1 while none runs.
extern std::atomic<int> mdnsTaskId;

} // namespace vym::runtime
