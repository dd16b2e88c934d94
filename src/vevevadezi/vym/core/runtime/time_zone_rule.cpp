#include "vevevadezi/vym/core/runtime/time_zone_rule.h"

#include <ctype.h>

namespace vym::runtime {

namespace {

constexpr int64_t kDay = 86400;
// Years beyond this are refused: tm_year must hold them, and no date of the
// daemon comes near.
constexpr int64_t kMaxAbsYear = 100000000;

bool isLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int monthDays(int64_t year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t *year, int *month, int *day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Reads up to maxDigits digits as a number in [0, max].
bool readNumber(const char *&p, int maxDigits, int max, int *out) {
  if (!isdigit(static_cast<unsigned char>(*p)))
    return false;
  int value = 0;
  for (int n = 0; n < maxDigits && isdigit(static_cast<unsigned char>(*p)); ++n)
    value = value * 10 + (*p++ - '0');
  if (isdigit(static_cast<unsigned char>(*p)) || value > max)
    return false;
  *out = value;
  return true;
}

bool readName(const char *&p, std::string *out) {
  const char *begin = p;
  if (*p == '<') {
    ++p;
    begin = p;
    while (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-')
      ++p;
    if (*p != '>' || p - begin < 3)
      return false;
    out->assign(begin, p);
    ++p;
    return true;
  }
  while (isalpha(static_cast<unsigned char>(*p)))
    ++p;
  if (p - begin < 3)
    return false;
  out->assign(begin, p);
  return true;
}

// [+-]hh[:mm[:ss]] in seconds; hours up to maxHours.
bool readClock(const char *&p, int maxHours, int32_t *seconds) {
  int sign = 1;
  if (*p == '+' || *p == '-')
    sign = *p++ == '-' ? -1 : 1;
  int hours = 0, minutes = 0, secs = 0;
  if (!readNumber(p, 3, maxHours, &hours))
    return false;
  if (*p == ':') {
    ++p;
    if (!readNumber(p, 2, 59, &minutes))
      return false;
    if (*p == ':') {
      ++p;
      if (!readNumber(p, 2, 59, &secs))
        return false;
    }
  }
  *seconds = sign * (hours * 3600 + minutes * 60 + secs);
  return true;
}

bool readDate(const char *&p, TimeZoneDate *date) {
  date->seconds = 7200;
  bool ok;
  if (*p == 'J') {
    ++p;
    date->kind = TimeZoneDate::Julian;
    ok = readNumber(p, 3, 365, &date->day) && date->day >= 1;
  } else if (*p == 'M') {
    ++p;
    date->kind = TimeZoneDate::MonthWeekDay;
    ok = readNumber(p, 2, 12, &date->month) && date->month >= 1 && *p++ == '.' &&
         readNumber(p, 1, 5, &date->week) && date->week >= 1 && *p++ == '.' &&
         readNumber(p, 1, 6, &date->day);
  } else {
    date->kind = TimeZoneDate::ZeroBased;
    ok = readNumber(p, 3, 365, &date->day);
  }
  if (ok && *p == '/') {
    ++p;
    ok = readClock(p, 167, &date->seconds);
  }
  return ok;
}

// Day of the year (0-based) on which the date falls.
int64_t dayOfYear(const TimeZoneDate &date, int64_t year) {
  switch (date.kind) {
  case TimeZoneDate::Julian:
    return date.day - 1 + (isLeap(year) && date.day >= 60 ? 1 : 0);
  case TimeZoneDate::ZeroBased:
    return date.day;
  case TimeZoneDate::MonthWeekDay:
    break;
  }
  int64_t first = daysFromCivil(year, date.month, 1);
  int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
  int day = 1 + (date.day - firstWeekday + 7) % 7 + 7 * (date.week - 1);
  while (day > monthDays(year, date.month))
    day -= 7;
  return daysFromCivil(year, date.month, day) - daysFromCivil(year, 1, 1);
}

bool inDaylightTime(const TimeZoneRule &rule, int64_t unixSeconds) {
  int64_t year;
  int month, day;
  civilFromDays(floorDiv(unixSeconds, kDay), &year, &month, &day);
  int64_t yearStart = daysFromCivil(year, 1, 1) * kDay;
  int64_t start = yearStart + dayOfYear(rule.start, year) * kDay + rule.start.seconds - rule.stdEast;
  int64_t end = yearStart + dayOfYear(rule.end, year) * kDay + rule.end.seconds - rule.dstEast;
  if (start < end)
    return unixSeconds >= start && unixSeconds < end;
  // Southern hemisphere: daylight time spans the turn of the year.
  return !(unixSeconds >= end && unixSeconds < start);
}

} // namespace

bool parseTimeZoneRule(const char *text, TimeZoneRule *out) {
  if (text == nullptr)
    return false;
  const char *p = text;
  TimeZoneRule rule;
  int32_t west = 0;
  if (!readName(p, &rule.stdName) || !readClock(p, 24, &west))
    return false;
  rule.stdEast = -west;
  rule.dstEast = rule.stdEast;
  if (*p != '\0') {
    if (!readName(p, &rule.dstName))
      return false;
    rule.dstEast = rule.stdEast + 3600;
    if (*p != ',' && *p != '\0') {
      if (!readClock(p, 24, &west))
        return false;
      rule.dstEast = -west;
    }
    if (*p == '\0') {
      // The C library's default dates for a daylight name without dates.
      rule.start = {TimeZoneDate::MonthWeekDay, 0, 2, 3, 7200};
      rule.end = {TimeZoneDate::MonthWeekDay, 0, 1, 11, 7200};
    } else if (*p++ != ',' || !readDate(p, &rule.start) || *p++ != ',' || !readDate(p, &rule.end)) {
      return false;
    }
  }
  if (*p != '\0')
    return false;
  *out = rule;
  return true;
}

bool localTimeUnder(const TimeZoneRule &rule, int64_t unixSeconds, struct tm *out) {
  if (unixSeconds > kMaxAbsYear * 366 * kDay || unixSeconds < -kMaxAbsYear * 366 * kDay)
    return false;
  bool daylight = !rule.dstName.empty() && inDaylightTime(rule, unixSeconds);
  int32_t east = daylight ? rule.dstEast : rule.stdEast;
  int64_t local = unixSeconds + east;
  int64_t days = floorDiv(local, kDay);
  int64_t secondOfDay = local - days * kDay;
  int64_t year;
  int month, day;
  civilFromDays(days, &year, &month, &day);
  *out = tm{};
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_mon = month - 1;
  out->tm_mday = day;
  out->tm_hour = static_cast<int>(secondOfDay / 3600);
  out->tm_min = static_cast<int>(secondOfDay / 60 % 60);
  out->tm_sec = static_cast<int>(secondOfDay % 60);
  out->tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  out->tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
  out->tm_isdst = daylight ? 1 : 0;
  out->tm_gmtoff = east;
  out->tm_zone = daylight ? rule.dstName.c_str() : rule.stdName.c_str();
  return true;
}

} // namespace vym::runtime
