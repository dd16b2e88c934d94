// The wall clock as the Notify task reads it (mail dates, subject lines, the
// status mail schedule). One function, so that tests can set the time.
#pragma once

#include <time.h>

namespace vym::notify {

time_t wallClockNow();

// Tests: the source of wallClockNow (null returns to time()).
using WallClockSource = time_t (*)();
void setWallClockSource(WallClockSource source);

} // namespace vym::notify
