#include "vevevadezi/vym/daemon/stand_ins.h"

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::daemon {

// --- Storage slot -------------------------------------------------------------

// --- GPIO device, status display, buttons and LEDs ----------------------------

namespace {
// Until the "GPio" task exists: the board's set-up and the network LED.
class GpioInitTask : public runtime::Task {
public:
  GpioInitTask() : Task("GPio") {}
  void run() override {
    board::GpioDevice &gpio = board::gpioDevice();
    gpio.init(this);
    net::SockAddress address;
    if (address.initText(startupParamText("ip_addr").c_str()) && address.isSet() && !address.isLinkLocal())
      gpio.showAddressOk();
    else
      gpio.showAddressMissing();
  }
};
} // namespace

void standInStartGpioTask() {
  runtime::Task *task = new GpioInitTask;
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}
bool standInStatusDisplayExists() {
  return false;
}
int standInStatusDisplayPowerState() {
  return 0;
}
void standInStatusDisplayUpdate() {}
void standInStatusDisplayShow(const char *, int) {}
void standInStartBlinkerTask() {}

} // namespace vym::daemon
