// The "UsbSrvd" stand-in: until the USB server task exists, a task of that
// name does the device table's share of it and nothing more. Its constructor
// sizes the table for the product, hides the per-device parameters of rows the
// product lacks and prepares the node directories; its thread scans once at
// start and then rescans in the server's rounds (a wait of at most 5 s for
// events, a rescan when more than 100 ticks passed since the last one). It has
// no listeners and no clients, so it neither waits for the GPIO device (which
// only gates listening) nor ever holds a row in use.
#include "vevevadezi/vym/daemon/stand_ins.h"

#include <stdint.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::daemon {

namespace {

// The server's rounds: the longest wait for events, and the ticks that must
// have passed since the last rescan before the next one.
constexpr int kRoundMs = 5000;
constexpr int64_t kRescanTicks = 100;

class StandInUsbServerTask : public runtime::Task {
public:
  StandInUsbServerTask() : Task("UsbSrvd") {
    const config::ProductInfo &product = config::productInfo();
    usbsrv::setUsbTableProduct(static_cast<int>(product.usbtable_product_id),
                               static_cast<int>(product.product_id));
    usbsrv::prepareUsbDevDirs();
    usbsrv::purbPopulation = 0;
  }

  // A configuration change would rebuild the listeners; there are none yet.
  uint32_t handleMessage(runtime::TaskMessage *m) override {
    return m->code & ~static_cast<uint32_t>(runtime::MsgConfigChanged);
  }

  void run() override {
    int64_t lastRescan = runtime::tickCount();
    usbsrv::rescanUsbDevices();
    for (;;) {
      pollEvents(kRoundMs);
      int64_t now = runtime::tickCount();
      if (now - lastRescan > kRescanTicks) {
        lastRescan = now;
        usbsrv::rescanUsbDevices();
      }
    }
  }
};

} // namespace

void standInStartUsbServer(const char *) {
  runtime::Task *task = new StandInUsbServerTask;
  // A task that did not start would keep its registry slot for good.
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

} // namespace vym::daemon
