// Time-zone rule texts: the parser must stay inside the text, and every rule
// it accepts must give a local time within a day of UTC, a proper clock
// reading and a name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <time.h>

#include "vevevadezi/vym/core/runtime/time_zone_rule.h"

using namespace vym::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  TimeZoneRule rule;
  if (!parseTimeZoneRule(text.c_str(), &rule))
    return 0;
  for (int64_t t : {int64_t{0}, int64_t{1711846800}, int64_t{1729990800}, int64_t{4107542399}}) {
    struct tm local;
    if (!localTimeUnder(rule, t, &local))
      abort();
    if (local.tm_gmtoff < -25 * 3600 || local.tm_gmtoff > 25 * 3600 || local.tm_hour < 0 ||
        local.tm_hour > 23 || local.tm_min < 0 || local.tm_min > 59 || local.tm_sec < 0 ||
        local.tm_sec > 59 || local.tm_zone == nullptr || local.tm_zone[0] == '\0')
      abort();
  }
  return 0;
}
