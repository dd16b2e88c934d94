// "ShutDown": stops every task in order, showing "RS" (locked, blinking) on
// the front display meanwhile. Only the first one of the process does so; any
// later one only counts in `shutdowns`.
#pragma once

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::runtime {

class ShutDownTask : public Task {
public:
  explicit ShutDownTask(int delaySeconds);
  void run() override;

  // Tests only: lets the next ShutDown of the process stop the system again.
  static void resetForTesting();

private:
  int delaySeconds;
};

} // namespace vym::runtime
