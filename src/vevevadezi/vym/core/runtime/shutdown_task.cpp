#include "vevevadezi/vym/core/runtime/shutdown_task.h"

#include <atomic>
#include <signal.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::runtime {

namespace {
std::atomic<bool> firstShutDown{true};
} // namespace

ShutDownTask::ShutDownTask(int delay) : Task("ShutDown"), delaySeconds(delay) {}

void ShutDownTask::run() {
  bool first = true;
  if (firstShutDown.compare_exchange_strong(first, false)) {
    displayPort().show('R', 'S', kShowLockBlinking);
    // A message with a wake bit (a configuration change) ends the delay early.
    if (delaySeconds > 0)
      waitTicks(secondsToTicks(delaySeconds), -1);
    TaskMessage stop = {0, MsgStop, 0, 0};
    TaskRegistry::broadcast(&stop);
    sleep(1);
    // Interrupts the blocking calls of tasks that did not read their pipe.
    TaskRegistry::signalAll(nullptr, SIGTERM);
  }
  ++shutdowns;
}

void ShutDownTask::resetForTesting() {
  firstShutDown.store(true);
}

} // namespace vym::runtime
