// Every thread gets an alternate signal stack, so that a stack overflow still
// reaches the crash handler instead of killing the process silently.
#pragma once

// Gives the calling thread its own alternate signal stack (idempotent).
void installAltSignalStack();
// Disables and frees the calling thread's alternate signal stack.
void releaseAltSignalStack();
