// The allocator's set-up, made first in main while no other thread runs.
#pragma once

namespace vym::daemon {

// The most malloc arenas the process keeps, main's own included.
constexpr int kMallocArenas = 2;

// Bounds glibc's malloc arenas to kMallocArenas. Without a bound every thread
// that finds the arenas busy maps a new one (up to eight per core), and an
// arena is never given back: what its threads freed stays resident for its
// own later allocations only. The daemon starts a thread per client
// connection, so under load the arenas multiply with the connections while
// their freed memory is of no use to one another. Two arenas serve the
// appliance's two cores. true when the allocator took the bound.
bool limitMallocArenas();

} // namespace vym::daemon
