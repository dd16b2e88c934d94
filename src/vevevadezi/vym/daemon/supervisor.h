// The supervisor loop: the main thread's work once the device is up.
//
// Every 100 ms it counts the tasks; about once a second it samples the CPU
// load, watches the medium, the Ethernet link, the display and the power
// inputs, writes a deferred save of the parameters once it is due, and gives
// the allocator's free pages back after a burst of tasks (IdleTrim); it starts "ShutDown" once a stop was
// asked for, and ends when no task is left or 500 ticks after the last SIGTERM or SIGINT, even when a task
// never ends.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/daemon/idle_trim.h"

namespace vym::daemon {

class Supervisor {
public:
  // Ticks after the last SIGTERM or SIGINT after which the loop ends.
  static constexpr int64_t kStopTicks = 500;
  // Ticks between two rounds of the once-a-second duties.
  static constexpr int64_t kRoundTicks = 101;

  // startedTick: the tick at the end of start-up.
  explicit Supervisor(int64_t startedTick);

  // Runs passes 100 ms apart until the loop ends.
  void run();
  // One pass; false when the loop ends.
  bool pass();

private:
  void watchCardReader();
  void onceASecond();
  void sampleCpuLoad();
  void checkMedium();
  void updateDisplay();
  void watchLink();
  void watchPowerInputs();
  void startShutDownWhenAsked();

  int64_t lastRound;
  int cpuCountdown = 0;
  int displayCountdown = 0;
  uint32_t lastLinkWord;
  uint32_t lastPowerInputs = 0;
  bool lastCardPresent = false;
  int lastCardLed = 0;
  bool shutDownStarted = false;
  // The task count of the last pass; -1 when the registry was locked.
  int taskCount = -1;
  IdleTrim idleTrim;
};

} // namespace vym::daemon
