// "Blinker": the one status LED of the single-LED boards, one step of a
// blink sequence every 250 ms. The sequence follows the box's state, looked
// at every fifth step: a USB device in use by a client (steady on), a proper
// IPv4 address, none or a link-local one; signal 57 runs the LED test
// sequence for the next 4 steps.
#pragma once

#include <atomic>
#include <stddef.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::panel {

enum BlinkState {
  kBlinkOff = 0,
  kBlinkInUse = 2,
  kBlinkAddressOk = 3,
  kBlinkAddressMissing = 4,
  kBlinkTest = 5,
};

// The LED test signal.
constexpr int kLedTestSignal = 57;
// Steps of the LED test a signal asks for; written by the signal handler.
extern std::atomic<int> blinkTest;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes blinkTest");
// What the handler of the LED test signal does: only the atomic store.
void requestLedTest();

// The sequence of a state (one element per step, 1 = on) and its length.
const int *blinkSequence(int state, size_t *length);

// Whether a USB device is in use by a client; installed by the daemon (the
// USB server lies beside this service). Null: none is.
using UsbInUseFn = bool (*)();
void setUsbInUseSource(UsbInUseFn source);
bool usbInUseSourceInstalled();

class BlinkerTask : public runtime::Task {
public:
  static constexpr int kStepMs = 250;

  // handler: the handler of the LED test signal (it calls requestLedTest);
  // installed when the task runs.
  explicit BlinkerTask(void (*handler)(int));
  void run() override;
  // One step: re-evaluates the state when due, then the element to show.
  int nextElement();

private:
  int evaluateState() const;

  void (*handler_)(int);
  int stepCount_ = 4;
  int blinkState_ = 0;
  int lastBlinkState_ = 1;
  size_t position_ = 0;
};

// Creates and starts "Blinker" detached.
void startBlinkerTask(void (*handler)(int));

} // namespace vym::panel
