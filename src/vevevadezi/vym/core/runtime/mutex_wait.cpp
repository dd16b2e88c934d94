#include "vevevadezi/vym/core/runtime/mutex_wait.h"

#include <errno.h>
#include <time.h>

namespace vym::runtime {

bool lockWithin(pthread_mutex_t *mutex, int waitMs) {
  if (mutex == nullptr)
    return false;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (waitMs > 0) {
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += static_cast<long>(waitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  int rc;
  do {
    rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
  return rc == 0;
}

} // namespace vym::runtime
