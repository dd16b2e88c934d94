#include "vevevadezi/vym/core/runtime/mutex_wait.h"

#include <errno.h>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
#define VYM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYM_TSAN 1
#endif
#endif
#ifdef VYM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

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
#ifdef VYM_TSAN
  // ThreadSanitizer's runtime does not intercept pthread_mutex_clocklock: tell
  // it about the lock, or it takes every later unlock for a wrong one.
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
  do {
    rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  } while (rc == EINTR);
#ifdef VYM_TSAN
  __tsan_mutex_post_lock(
      mutex, rc == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
#endif
  return rc == 0;
}

} // namespace vym::runtime
