// The TZ text of a row of the time-zone list, and the daylight-saving rules
// the rows name.
//
// A row has a key such as "CET/CEST (EU)" (standard and daylight name, then
// the region) and a label such as "UTC+1:00 EU" (the offset east of UTC, then
// the name of a daylight-saving rule). The TZ text counts the offset west:
// "CET-1CEST,M3.5.0,M10.5.0/3" (the European rule changes at 01:00 UTC, which
// is 03:00 daylight time there).
#pragma once

#include <string>

namespace vym::netsvc {

// The POSIX dates of the named daylight-saving rule (names compared without
// regard to case, the first match taken); null for an unknown name.
const char *findDstRule(const char *name);

// The TZ text of a row ("" label: offset 0, no rule). A name the TZ form
// cannot carry (fewer than three letters, or other characters) is replaced by
// its offset, "<+08>" for eight hours east, which the rule reads the same.
std::string buildTimeZoneText(const char *key, const char *label);

} // namespace vym::netsvc
