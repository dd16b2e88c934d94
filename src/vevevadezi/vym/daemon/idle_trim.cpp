/*
 * Trims once the task count has held still below its recorded peak for kQuietRounds rounds, then
 * takes that count as the new peak.
 */
#include "vevevadezi/vym/daemon/idle_trim.h"

#include <malloc.h>

namespace vym::daemon {

IdleTrim::IdleTrim(TrimFunction trim) : trim_(trim != nullptr ? trim : malloc_trim) {}

bool IdleTrim::round(int tasks) {
  if (tasks > peak_)
    peak_ = tasks;
  if (tasks != last_) {
    last_ = tasks;
    quiet_ = 0;
    return false;
  }
  if (tasks >= peak_ || ++quiet_ < kQuietRounds)
    return false;
  trim_(0);
  peak_ = tasks;
  quiet_ = 0;
  return true;
}

} // namespace vym::daemon
