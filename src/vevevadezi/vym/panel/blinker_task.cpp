/*
 * Drives the single status LED one 250 ms step at a time: nextElement picks a blink state when due
 * and returns the next element of its sequence, which run writes to the GPIO device before waiting
 * out the step. The LED test count and the USB in-use source are atomics set from outside the
 * task.
 */
#include "vevevadezi/vym/panel/blinker_task.h"

#include <signal.h>
#include <stdint.h>
#include <string.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::panel {

std::atomic<int> blinkTest{0};

namespace {
std::atomic<UsbInUseFn> usbInUse{nullptr};

constexpr int kInUse[] = {1};
// At 250 ms a step this six-step cycle flashes twice every 1.5 s; the missing-address cycle adds a
// third flash and lasts 2 s.
constexpr int kAddressOk[] = {0, 0, 0, 1, 0, 1};
constexpr int kAddressMissing[] = {0, 0, 0, 1, 0, 1, 0, 1};
constexpr int kTest[] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
constexpr int kOff[] = {0};
constexpr int kLedTestSteps = 4;
// stepCount_ starts at 4, above this, so the first call evaluates; then four calls count 1 to 4
// and the fifth evaluates again.
constexpr int kEvaluateAfter = 3;
constexpr uint32_t kSingleLedBase = 0x3000000;
constexpr int kSingleLedShift = 26;
constexpr int64_t kStepTicks = runtime::msToTicks(BlinkerTask::kStepMs);

bool addressMissing() {
  net::SockAddress address;
  return !address.initText(config::settings().text("ip_addr").c_str()) || !address.isSet() ||
         address.isLinkLocal();
}
} // namespace

void requestLedTest() {
  blinkTest.store(kLedTestSteps);
}

const int *blinkSequence(int state, size_t *length) {
  switch (state) {
  case kBlinkInUse:
    *length = sizeof kInUse / sizeof kInUse[0];
    return kInUse;
  case kBlinkAddressOk:
    *length = sizeof kAddressOk / sizeof kAddressOk[0];
    return kAddressOk;
  case kBlinkAddressMissing:
    *length = sizeof kAddressMissing / sizeof kAddressMissing[0];
    return kAddressMissing;
  case kBlinkTest:
    *length = sizeof kTest / sizeof kTest[0];
    return kTest;
  default:
    *length = 1;
    return kOff;
  }
}

void setUsbInUseSource(UsbInUseFn source) {
  usbInUse.store(source);
}

bool usbInUseSourceInstalled() {
  return usbInUse.load() != nullptr;
}

BlinkerTask::BlinkerTask(void (*handler)(int)) : Task("Blinker"), handler_(handler) {}

int BlinkerTask::evaluateState() const {
  UsbInUseFn inUse = usbInUse.load();
  if (inUse != nullptr && inUse())
    return kBlinkInUse;
  return addressMissing() ? kBlinkAddressMissing : kBlinkAddressOk;
}

int BlinkerTask::nextElement() {
  int test = blinkTest.load();
  // A pending test re-evaluates every step: with blinkTest at 4 the next four steps count it down,
  // and the four counted steps after keep the test sequence, eight steps in all.
  if (stepCount_ > kEvaluateAfter || test > 0) {
    if (test > 0) {
      blinkState_ = kBlinkTest;
      blinkTest.fetch_sub(1);
    } else {
      blinkState_ = evaluateState();
    }
    // Only a change of state restarts the sequence; lastBlinkState_ starts at 1, which no
    // evaluation returns, so the first one restarts it.
    if (blinkState_ != lastBlinkState_) {
      position_ = 0;
      lastBlinkState_ = blinkState_;
    }
    stepCount_ = 0;
  } else {
    ++stepCount_;
  }
  size_t length = 0;
  const int *sequence = blinkSequence(lastBlinkState_, &length);
  int element = sequence[position_ % length];
  position_ = (position_ + 1) % length;
  return element;
}

void BlinkerTask::run() {
  if (handler_ != nullptr) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler_;
    sigemptyset(&action.sa_mask);
    // Blocking the signal in its own handler keeps it from re-entering; SA_RESTART resumes calls
    // the signal interrupts.
    sigaddset(&action.sa_mask, kLedTestSignal);
    action.sa_flags = SA_RESTART;
    sigaction(kLedTestSignal, &action, nullptr);
  }
  for (;;) {
    int element = nextElement();
    // Element 1 writes 0x7000000, element 0 writes 0x3000000.
    board::gpioDevice().singleLedWrite(static_cast<uint32_t>(element) << kSingleLedShift | kSingleLedBase);
    // Messages that arrive are served; the step keeps its length.
    int64_t until = runtime::tickCount() + kStepTicks;
    // A nonzero waitTicks return recomputes the time left from until, so served messages do not
    // lengthen the step; a zero return sleeps the rest and ends it.
    for (int64_t left = kStepTicks; left > 0; left = until - runtime::tickCount()) {
      if (waitTicks(left, -1) == 0) {
        runtime::sleepMs(static_cast<long>(runtime::ticksToMs(left)));
        break;
      }
    }
  }
}

void startBlinkerTask(void (*handler)(int)) {
  runtime::Task *task = new BlinkerTask(handler);
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

} // namespace vym::panel
