// Time-zone rules in the POSIX TZ form, and local time computed from them.
//
//   std offset [dst [offset] [,start[/time],end[/time]]]
//
// Names are three or more letters, or "<...>" holding three or more letters,
// digits, '+' or '-'. Offsets count hours west of Greenwich ("CET-1" is one
// hour east) as [+-]hh[:mm[:ss]]; the daylight offset defaults to one hour
// less than the standard one. Dates are "Jn" (1..365, 29 February never
// counted), "n" (0..365) or "Mm.w.d" (day d of week w of month m, week 5 the
// last); a time defaults to 02:00 and is local (standard time for the start,
// daylight time for the end). A daylight name without dates takes the US
// dates (M3.2.0,M11.1.0), as the C library does.
//
// The conversion is done here rather than by the C library so that the zone
// is a value the process holds, never the TZ environment variable that other
// threads read.
#pragma once

#include <stdint.h>
#include <string>
#include <time.h>

namespace vym::runtime {

struct TimeZoneDate {
  enum Kind : uint8_t { Julian, ZeroBased, MonthWeekDay };
  Kind kind = MonthWeekDay;
  int day = 0;            // Julian 1..365, ZeroBased 0..365, MonthWeekDay weekday 0..6
  int week = 0;           // 1..5 (MonthWeekDay)
  int month = 0;          // 1..12 (MonthWeekDay)
  int32_t seconds = 7200; // local time of the change
};

struct TimeZoneRule {
  std::string stdName = "UTC";
  std::string dstName; // empty: no daylight saving time
  int32_t stdEast = 0; // seconds east of UTC
  int32_t dstEast = 0;
  TimeZoneDate start;
  TimeZoneDate end;
};

// Parses a TZ text; false (out untouched) when it is not a complete, valid
// rule.
bool parseTimeZoneRule(const char *text, TimeZoneRule *out);

// Broken-down local time of unixSeconds under the rule, with tm_isdst,
// tm_gmtoff and tm_zone (the rule's name, valid while the rule lives). False
// for a time whose year does not fit.
bool localTimeUnder(const TimeZoneRule &rule, int64_t unixSeconds, struct tm *out);

} // namespace vym::runtime
