// The time of day and the process's time zone, for every caller that shows a
// date (mails, logs, pages, file listings).
//
// The time of day comes through the wall-clock seam (platform/wall_clock.h).
// The zone is a POSIX TZ text (time_zone_rule.h) that the SNTP client sets; it
// is held here, never in the environment, so changing it races no other
// thread. Until a zone is set, and after an empty or invalid one, local time
// is UTC. All functions are thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <time.h>

namespace vym::runtime {

// Seconds since 1970 (UTC) from the wall clock; 0 when it cannot be read.
int64_t wallClockSeconds();

// Sets the process's zone from a TZ text; null or "" means UTC. False when the
// text is not a valid rule (local time is then UTC).
bool setLocalTimeZone(const char *tzText);
// The TZ text in use; "" for UTC.
std::string localTimeZone();

// The broken-down local time of unixSeconds in the process's zone, as
// localtime_r gives it (tm_isdst, tm_gmtoff and tm_zone set; tm_zone stays
// valid for the whole process). False when the year does not fit.
bool localTime(int64_t unixSeconds, struct tm *out);
// strftime of the local time of unixSeconds ("" when it does not fit); the
// length written.
size_t formatLocalTime(int64_t unixSeconds, const char *format, char *buf, size_t size);

} // namespace vym::runtime
