#include "vevevadezi/vym/daemon/stand_ins.h"

#include <vector>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::daemon {

// --- Storage slot -------------------------------------------------------------

void standInStartStorageSlotTask() {}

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

// --- Relay output -------------------------------------------------------------

void standInHandleRelayEvent(int) {}

// --- Syslog ------------------------------------------------------------------------

void standInSysLogStart() {}
bool standInSysLogStop() {
  return true;
}

// --- Service tasks ------------------------------------------------------------------

void standInStartSlpResponder() {}
void standInStartMdnsResponder() {}

// --- Port power -------------------------------------------------

void standInCheckPortPowerTimers() {}

void standInDisconnectPort(int port) {
  usbsrv::UsbDeviceTable &table = usbsrv::usbDeviceTable();
  std::vector<int> inUse;
  usbsrv::lockUsbTable(true);
  for (int row = 0; row < table.usbTableSize.load() && row < usbsrv::kUsbTableRows; ++row) {
    if (usbsrv::rowMatchesPort(row, port) && table.rows[row].state.load() == usbsrv::USB_ROW_IN_USE)
      inUse.push_back(row);
  }
  usbsrv::lockUsbTable(false);
  // Revocation takes the row's locks itself: never under the table lock.
  for (int row : inUse)
    usbsrv::revokeUsbRow(row);
}

} // namespace vym::daemon
