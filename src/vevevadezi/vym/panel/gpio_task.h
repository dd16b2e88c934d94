// "GPio": the board's set-up, the network LED, and the buttons.
//
// The task runs the GPIO device's init, sets up the relay (notify::setUpRelay),
// sets the network LED from `ip_addr`, then waits on "/dev/button0" to
// "/dev/button3" (those of the device's button mask). Each read holds the
// button's reports: '1' pressed, '0' released. A press is the factory reset:
// the parameter file goes, the daemon stops in order and ends with exit code 2
// (0 on a board that keeps the exit code), which tells the start script to
// come up with the defaults.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::panel {

// The reports of one read: the bytes before the first NUL, never past n.
struct ButtonReports {
  int walked = 0;   // bytes looked at
  int releases = 0; // '0'
  int presses = 0;  // '1'
};
ButtonReports countButtonReports(const char *data, ssize_t n);

// What a button release starts: the push-button Wi-Fi set-up, on the product
// that has one. Installed by the daemon (the Wi-Fi service lies beside this
// one); null: a release is only counted.
using ButtonReleaseFn = void (*)();
void setButtonReleaseAction(ButtonReleaseFn action);
bool buttonReleaseActionInstalled();

class GpioTask : public runtime::Task {
public:
  static constexpr int kButtons = 4;
  static constexpr size_t kReadSize = 32;

  GpioTask();
  ~GpioTask() override;
  void run() override;
  // Reads and counts one button's reports; a press starts the factory reset,
  // otherwise a release runs the release action.
  void onButton(int fd);

private:
  static int buttonCallback(runtime::FdWatch *watch, uint32_t events);
  void openButtons();
  void factoryReset();

  int buttonFds_[kButtons] = {-1, -1, -1, -1};
  runtime::FdWatch buttonWatches_[kButtons] = {};
};

// Creates and starts the "GPio" task detached.
void startGpioTask();

} // namespace vym::panel
