/*
 * Sends every line through one static limiter under a process-wide mutex. The key is the line's
 * shape, with each run of digits taken as one, and the clock is the tick count. A line that passes
 * is preceded by a count of the lines of its shape held back.
 */
#include "vevevadezi/vym/core/runtime/limited_log.h"

#include <mutex>
#include <stdio.h>

#include "vevevadezi/vym/core/runtime/repeat_limiter.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::runtime {

namespace {

// A line of one shape once a minute; at most 20 lines a minute in all.
constexpr int64_t kLogRepeatTicks = 6000;
constexpr size_t kLogShapes = 16;
constexpr size_t kLogBurst = 20;

std::mutex logLock;

RepeatLimiter &logLimiter() {
  static RepeatLimiter limiter(kLogRepeatTicks, kLogShapes, kLogBurst);
  return limiter;
}

} // namespace

void printLimited(const char *line) {
  if (line == nullptr)
    return;
  std::lock_guard<std::mutex> guard(logLock);
  unsigned held = 0;
  if (!logLimiter().take(lineShape(line), tickCount(), &held))
    return;
  if (held > 0)
    fprintf(stderr, "%u more lines like the next one were left out\n", held);
  fputs(line, stderr);
}

void forgetLimitedLinesForTesting() {
  std::lock_guard<std::mutex> guard(logLock);
  logLimiter().clear();
}

} // namespace vym::runtime
