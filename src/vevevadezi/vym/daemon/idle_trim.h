// Gives the allocator's free pages back to the system once a burst of tasks
// is over.
//
// Connection tasks come and go with their clients; what they freed stays in
// the malloc arenas as free chunks, resident until it is used again. glibc
// returns only the top of an arena by itself, so after a burst most of it
// stays. Once the task count has come down from its peak and held still for
// kQuietRounds rounds, malloc_trim hands the free pages back; the next burst
// takes them again from the system.
#pragma once

#include <stddef.h>

namespace vym::daemon {

class IdleTrim {
public:
  // Rounds (the supervisor's, about a second each) of an unchanged task count
  // below its peak before the trim.
  static constexpr int kQuietRounds = 10;

  using TrimFunction = int (*)(size_t pad);
  explicit IdleTrim(TrimFunction trim = nullptr);

  // One round with the current number of tasks; true when it trimmed.
  bool round(int tasks);

private:
  TrimFunction trim_;
  int peak_ = 0;
  int last_ = -1;
  int quiet_ = 0;
};

} // namespace vym::daemon
