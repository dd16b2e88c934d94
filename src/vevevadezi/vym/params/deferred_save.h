// Saves of the parameter file that may wait.
//
// Some changes come often and matter little: the language a browser picks
// arrives with every page a visitor opens. They take effect at once, but the
// parameter file lives on flash, so it is written for them at most once per
// kDeferredSaveTicks: the first change that waits starts the wait, and when
// the wait is over the file is written only when its text differs from what
// the table holds then (a value changed there and back again writes nothing).
// The supervisor asks about once a second; the orderly stop writes what still
// waits, so nothing is lost when the daemon stops in order.
#pragma once

#include <mutex>
#include <stdint.h>

namespace vym::params {

class ParamTable;

class DeferredSave {
public:
  // Ticks from the first waiting change to the save.
  static constexpr int64_t kDeferredSaveTicks = 500;

  // A change waits for the save; `now` in ticks.
  void request(int64_t now);
  // Saves once the wait is over; a save that fails waits once more. True when
  // the file was written.
  bool saveWhenDue(ParamTable &table, int64_t now);
  // Saves what waits without waiting further. True when the file was written.
  bool saveNow(ParamTable &table);
  bool pending();

private:
  bool write(ParamTable &table, int64_t now);

  std::mutex lock_;
  bool pending_ = false;
  int64_t dueTick_ = 0;
};

// The daemon's one deferred save.
DeferredSave &deferredSave();

} // namespace vym::params
