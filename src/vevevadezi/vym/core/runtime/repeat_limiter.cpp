/*
 * Keeps a short vector of per-key entries searched one by one. take finds or makes the entry,
 * checks the key's own interval and then the shared burst window, and on success resets the key's
 * held count and counts the line in the burst.
 */
#include "vevevadezi/vym/core/runtime/repeat_limiter.h"

#include <ctype.h>

namespace vym::runtime {

RepeatLimiter::RepeatLimiter(int64_t interval, size_t keys, size_t burst)
    : interval_(interval), keys_(keys > 0 ? keys : 1), burst_(burst) {}

bool RepeatLimiter::withinBurst(int64_t now) {
  if (burst_ == 0)
    return true;
  // A window opens with its first counted line and lasts one interval; an empty count restarts it
  // at now.
  if (burstCount_ == 0 || now - burstStart_ >= interval_) {
    burstStart_ = now;
    burstCount_ = 0;
  }
  return burstCount_ < burst_;
}

bool RepeatLimiter::take(const std::string &key, int64_t now, unsigned *held) {
  Entry *entry = nullptr;
  for (Entry &e : entries_)
    if (e.key == key)
      entry = &e;
  if (entry == nullptr) {
    // A new kind of line takes the place of the one seen longest ago.
    if (entries_.size() < keys_) {
      entries_.emplace_back();
      entry = &entries_.back();
    } else {
      entry = &entries_[0];
      for (Entry &e : entries_)
        if (e.lastSeen < entry->lastSeen)
          entry = &e;
    }
    *entry = Entry();
    entry->key = key;
    // Dated one interval back so that a new key's first line passes its own check.
    entry->lastLogged = now - interval_;
  }
  entry->lastSeen = now;
  if (now - entry->lastLogged < interval_ || !withinBurst(now)) {
    if (entry->held < UINT32_MAX)
      ++entry->held;
    return false;
  }
  ++burstCount_;
  if (held != nullptr)
    *held = entry->held;
  entry->held = 0;
  entry->lastLogged = now;
  return true;
}

std::string lineShape(const char *line) {
  std::string shape;
  for (const char *p = line; *p != '\0'; ++p) {
    if (isdigit(static_cast<unsigned char>(*p))) {
      if (shape.empty() || shape.back() != '#')
        shape += '#';
      while (isdigit(static_cast<unsigned char>(p[1])))
        ++p;
    } else {
      shape += *p;
    }
  }
  return shape;
}

} // namespace vym::runtime
