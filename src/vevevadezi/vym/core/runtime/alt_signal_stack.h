// Every thread gets an alternate signal stack, so that a stack overflow still
// reaches the crash handler instead of killing the process silently.
//
// Start-up calls installAltSignalStack() on the main thread before it installs
// the crash handlers; taskThreadMain calls it on every task thread, and the
// thread's end releases it again.
#pragma once

#include <stddef.h>

// Size of the stacks this module maps (the crash handler formats its lines in
// small buffers of its own frames; this leaves ample room).
namespace vym::runtime {

constexpr size_t kAltSignalStackSize = 64 * 1024;

// Gives the calling thread an alternate signal stack. Idempotent; a stack that
// is already in place (set up by this module or by a sanitizer runtime) is
// kept. Returns true when the thread has an alternate stack afterwards.
bool installAltSignalStack();

// Disables and unmaps the calling thread's alternate signal stack when this
// module installed it; a stack installed by someone else is left alone.
void releaseAltSignalStack();

} // namespace vym::runtime
