// Rate limit for repeated log lines, so that a peer that keeps failing (a mail
// server that stays away, hostile SNMP traffic) cannot fill the log. A line is
// known by a key: the first line of a key is logged, the same key again only
// once `interval` ticks have passed since it was last logged, and the lines
// held back in between are counted for the next one logged. Keys are kept for
// the most recent `keys` kinds of line only; with a `burst` above 0, no more
// than that many lines of all keys together are logged within one interval.
// Not locked: each limiter belongs to one thread or is guarded by its user.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace vym::runtime {

class RepeatLimiter {
public:
  RepeatLimiter(int64_t interval, size_t keys, size_t burst = 0);

  // True when a line of this key is to be logged at tick now. *held (when not
  // null) gets the number of lines of the key held back since it was last
  // logged; it is meaningful when the answer is true.
  bool take(const std::string &key, int64_t now, unsigned *held = nullptr);
  // Forgets every key and the burst: the next line of any key is logged.
  void clear() {
    entries_.clear();
    burstStart_ = 0;
    burstCount_ = 0;
  }

private:
  struct Entry {
    std::string key;
    int64_t lastLogged = 0;
    int64_t lastSeen = 0;
    unsigned held = 0;
  };
  bool withinBurst(int64_t now);

  int64_t interval_;
  size_t keys_;
  size_t burst_;
  std::vector<Entry> entries_;
  int64_t burstStart_ = 0;
  size_t burstCount_ = 0;
};

// The key of a text line in which numbers (ports, addresses, counters) do
// not count: each run of digits becomes one '#'.
std::string lineShape(const char *line);

} // namespace vym::runtime
