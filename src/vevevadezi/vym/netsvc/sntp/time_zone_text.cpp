#include "vevevadezi/vym/netsvc/sntp/time_zone_text.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace vym::netsvc {

namespace {

struct DstRule {
  const char *name;
  const char *dates;
  // The change happens at 01:00 UTC in every zone of the rule (the European
  // Union's), not at 02:00 local time.
  bool atOneUtc;
};

// Searched in this order; the first name that matches wins.
const DstRule kDstRules[] = {
    {"New South Wales", "M10.5.0,M3.5.0", false},
    {"South Australia", "M10.5.0,M3.5.0", false},
    {"Tasmania", "M10.1.0,M3.5.0", false},
    {"Victoria", "M10.5.0,M3.5.0", false},
    {"Azer", "M3.5.0,M10.5.0", false},
    {"Bahamas", "M4.1.0,M10.5.0", false},
    {"Brazil", "J309,J56", false},
    {"Canada", "M4.1.0,M10.5.0", false},
    {"Chatham", "M10.1.0,M3.3.0", false},
    {"Chile", "M10.2.0,M3.2.0", false},
    {"Cuba", "M4.1.0,M10.5.0", false},
    {"Egypt", "M4.5.5,M9.5.4", false},
    {"EU", "M3.5.0,M10.5.0", true},
    {"Falklands", "M9.1.0,M4.3.0", false},
    {"Guatemala", "J120,J274", false},
    {"Haiti", "M4.1.0,M10.5.0", false},
    {"Honduras", "M5.1.0,M8.1.1", false},
    {"Iran", "J81,J265", false},
    {"Iraq", "J91,J274", false},
    {"Jordan", "M3.5.4,M10.5.5", false},
    {"Lebanon", "M3.5.0,M10.5.0", false},
    {"Lord Howe Island", "M10.5.0,M3.5.0", false},
    {"Mexico", "M4.1.0,M10.5.0", false},
    {"Mongolia", "M3.5.6,M9.5.6", false},
    {"Namibia", "M9.1.0,M4.1.0", false},
    {"Nicaragua", "J120,M10.1.0", false},
    {"New Zealand", "M10.1.0,M3.3.0", false},
    {"Palestine", "J91,M10.3.5", false},
    {"Paraguay", "M10.3.0,M3.2.0", false},
    {"StJohns", "M3.2.0,M11.1.0", false},
    {"Syria", "J91,J274", false},
    {"TC", "M4.1.0,M10.5.0", false},
    {"Thule", "M4.1.0,M10.5.0", false},
    {"Tunisia", "M3.5.0,M10.5.0", false},
    {"Uruguay", "M10.1.0,M3.2.0", false},
    {"US", "M3.2.0,M11.1.0", false},
    {"Zion", "M3.4.5,J259", false},
};

// Longest standard/daylight word of a key that is used.
constexpr size_t kMaxNameWord = 63;

// The offset east of UTC in minutes from "UTC+h:mm ..." (0 when missing).
int labelMinutesEast(const char *label) {
  if (strncmp(label, "UTC", 3) != 0)
    return 0;
  const char *p = label + 3;
  int sign = 1;
  if (*p == '+' || *p == '-')
    sign = *p++ == '-' ? -1 : 1;
  if (!isdigit(static_cast<unsigned char>(*p)))
    return 0;
  char *end = nullptr;
  long hours = strtol(p, &end, 10);
  long minutes = 0;
  if (*end == ':' && isdigit(static_cast<unsigned char>(end[1])))
    minutes = strtol(end + 1, nullptr, 10);
  if (hours > 24 || minutes > 59)
    return 0;
  return sign * static_cast<int>(hours * 60 + minutes);
}

// "h" or "h:mm" of a signed count of minutes ("-5:30", "3").
std::string hoursMinutes(int minutes) {
  char text[16];
  int magnitude = abs(minutes);
  const char *sign = minutes < 0 ? "-" : "";
  if (magnitude % 60 != 0)
    snprintf(text, sizeof text, "%s%d:%02d", sign, magnitude / 60, magnitude % 60);
  else
    snprintf(text, sizeof text, "%s%d", sign, magnitude / 60);
  return text;
}

// The name as the TZ form takes it: three or more letters as they are, else
// "<+hh>" or "<+hhmm>" of the offset east.
std::string zoneName(const std::string &name, int minutesEast) {
  bool letters = name.size() >= 3;
  for (char c : name)
    letters = letters && isalpha(static_cast<unsigned char>(c));
  if (letters)
    return name;
  char text[16];
  int magnitude = abs(minutesEast);
  char sign = minutesEast < 0 ? '-' : '+';
  if (magnitude % 60 != 0)
    snprintf(text, sizeof text, "<%c%02d%02d>", sign, magnitude / 60, magnitude % 60);
  else
    snprintf(text, sizeof text, "<%c%02d>", sign, magnitude / 60);
  return text;
}

const DstRule *findRuleRow(const char *name) {
  if (name == nullptr)
    return nullptr;
  for (const DstRule &rule : kDstRules) {
    if (strcasecmp(rule.name, name) == 0)
      return &rule;
  }
  return nullptr;
}

// "/h" or "/h:mm" of a local change time in minutes; "" for the TZ form's
// default of 02:00.
std::string changeTime(int minutes) {
  return minutes == 120 ? std::string() : "/" + hoursMinutes(minutes);
}

// The dates of the rule, with the local times of a change at 01:00 UTC for a
// zone this far east (the start in standard, the end in daylight time).
std::string ruleDates(const DstRule &rule, int minutesEast) {
  if (!rule.atOneUtc)
    return rule.dates;
  std::string dates = rule.dates;
  size_t comma = dates.find(',');
  return dates.substr(0, comma) + changeTime(60 + minutesEast) + "," + dates.substr(comma + 1) +
         changeTime(120 + minutesEast);
}

} // namespace

const char *findDstRule(const char *name) {
  const DstRule *rule = findRuleRow(name);
  return rule != nullptr ? rule->dates : nullptr;
}

std::string buildTimeZoneText(const char *key, const char *label) {
  if (key == nullptr)
    key = "";
  if (label == nullptr)
    label = "";
  const char *blank = strchr(label, ' ');
  const DstRule *rule = blank != nullptr ? findRuleRow(blank + 1) : nullptr;
  int minutesEast = labelMinutesEast(label);

  std::string word(key, strcspn(key, " "));
  word.resize(std::min(word.size(), kMaxNameWord));
  std::string stdName = word, dstName;
  size_t slash = word.find('/');
  if (slash != std::string::npos) {
    stdName = word.substr(0, slash);
    dstName = word.substr(slash + 1);
  }
  std::string text = zoneName(stdName, minutesEast) + hoursMinutes(-minutesEast);
  if (rule == nullptr)
    return text;
  // Without a daylight name the standard name stands for both.
  return text + zoneName(dstName.empty() ? stdName : dstName, minutesEast + 60) + "," +
         ruleDates(*rule, minutesEast);
}

} // namespace vym::netsvc
