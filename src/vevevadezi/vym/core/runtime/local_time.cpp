#include "vevevadezi/vym/core/runtime/local_time.h"

#include <map>
#include <memory>
#include <mutex>

#include "vevevadezi/vym/core/runtime/time_zone_rule.h"
#include "vevevadezi/vym/platform/wall_clock.h"

namespace vym::runtime {

namespace {

const TimeZoneRule utcRule;

// Every rule ever set stays, keyed by its text: a struct tm handed out keeps
// pointing at its zone name, and the zone list of the device is short.
std::mutex zoneLock;
std::map<std::string, std::unique_ptr<const TimeZoneRule>> knownRules;
const TimeZoneRule *currentRule = &utcRule;
std::string currentText;

const TimeZoneRule *currentZone() {
  std::lock_guard<std::mutex> guard(zoneLock);
  return currentRule;
}

} // namespace

int64_t wallClockSeconds() {
  struct timespec now;
  if (platform::wallClock().now(&now) != 0)
    return 0;
  return static_cast<int64_t>(now.tv_sec);
}

bool setLocalTimeZone(const char *tzText) {
  std::string text = tzText != nullptr ? tzText : "";
  TimeZoneRule parsed;
  bool valid = text.empty() || parseTimeZoneRule(text.c_str(), &parsed);
  std::lock_guard<std::mutex> guard(zoneLock);
  if (text.empty() || !valid) {
    currentRule = &utcRule;
    currentText.clear();
    return valid;
  }
  auto found = knownRules.find(text);
  if (found == knownRules.end())
    found = knownRules.emplace(text, std::make_unique<const TimeZoneRule>(parsed)).first;
  currentRule = found->second.get();
  currentText = text;
  return true;
}

std::string localTimeZone() {
  std::lock_guard<std::mutex> guard(zoneLock);
  return currentText;
}

bool localTime(int64_t unixSeconds, struct tm *out) {
  return localTimeUnder(*currentZone(), unixSeconds, out);
}

size_t formatLocalTime(int64_t unixSeconds, const char *format, char *buf, size_t size) {
  if (buf == nullptr || size == 0)
    return 0;
  buf[0] = '\0';
  struct tm local;
  if (format == nullptr || !localTime(unixSeconds, &local))
    return 0;
  size_t written = strftime(buf, size, format, &local);
  if (written == 0)
    buf[0] = '\0'; // strftime leaves the buffer undefined when it is too short
  return written;
}

} // namespace vym::runtime
