/*
 * Small system helpers: fcntl flag changes, writing a whole string into an appliance path, a
 * monotonic millisecond stopwatch kept as one atomic second, and a sleep that resumes after
 * signals.
 */
#include "vevevadezi/vym/core/runtime/sys_utils.h"

#include <atomic>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::runtime {

namespace {
std::atomic<int64_t> markSecond{0};
} // namespace

int setNonBlocking(int fd, int on) {
  if (fd < 0)
    return 0;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return 0;
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // No F_SETFL call when the flag is already as asked.
  if (wanted == flags)
    return 1;
  return fcntl(fd, F_SETFL, wanted) == 0 ? 1 : 0;
}

int isBlocking(int fd) {
  if (fd < 0)
    return 0;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return 0;
  return (flags & O_NONBLOCK) ? 0 : 1;
}

int writeStringToFile(const char *path, const char *text) {
  FILE *file = fopen(platform::appPath(path).c_str(), "we");
  if (file == nullptr) {
    perror(path);
    return 0;
  }
  bool written = fputs(text ? text : "", file) >= 0;
  bool closed = fclose(file) == 0;
  if (!written || !closed) {
    perror(path);
    return 0;
  }
  return 1;
}

int millisSinceMark(int reset) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (reset)
    markSecond.store(now.tv_sec);
  // Only the second is remembered, so the sub-second part of now counts: a reset at 5.7 s gives
  // 700 right away.
  int64_t millis = (static_cast<int64_t>(now.tv_sec) - markSecond.load()) * 1000 + now.tv_nsec / 1000000;
  return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

void sleepMs(long ms) {
  // A signal only interrupts the pause; the rest is slept.
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep stores the time left in pause, so each retry sleeps only the rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

} // namespace vym::runtime
