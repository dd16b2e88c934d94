// A lock wait with a limit, counted on the monotonic clock: a step of the wall
// clock (SNTP setting the time) neither stretches nor cuts it.
#pragma once

#include <pthread.h>

// Takes mutex, waiting at most waitMs milliseconds (0: only when it is free).
// True when taken; false when the time ran out or the lock failed.
namespace vym::runtime {

bool lockWithin(pthread_mutex_t *mutex, int waitMs);

} // namespace vym::runtime
