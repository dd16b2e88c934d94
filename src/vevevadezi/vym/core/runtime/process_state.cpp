/*
 * Defines the shared atomics with their start values: -1 for ports, ids and the start count while
 * unset, 0 elsewhere.
 */
#include "vevevadezi/vym/core/runtime/process_state.h"

namespace vym::runtime {

std::atomic<int> KickOff{-1};
std::atomic<int> exitCode{0};
std::atomic<int64_t> shutdownTick{0};
std::atomic<int> shutdowns{0};
std::atomic<int> sigInts{0};
std::atomic<int> httpPort{-1};
std::atomic<int> httpsPort{-1};
std::atomic<int> snmpPort{-1};
std::atomic<int> mdnsTaskId{-1};

} // namespace vym::runtime
