// The USB table's attach and removal hooks as the device's event producers:
// each event also goes to the Notify task (traps and notification mails) with
// the row's port and descriptor texts. Every other hook, and the per-device
// parameters, stay with the table's stand-in hooks.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::daemon {

class UsbEventNotifier : public usbsrv::UsbTableHooks {
public:
  void onDeviceAttached(int row) override;
  void onDeviceRemoved(int row) override;
  int revoke(int row) override;
  int ownerAddress(int row, uint8_t *out, int size) override;
  void onDeviceConnected(int row, const char *name) override;
  void onDeviceReleased(int row) override;
  void switchPortOff(int row, int ticks) override;
};

// Queues one USB event of a table row and wakes the Notify task. The row's
// texts are copied under the table lock, which is released before the event
// is handed over. Nothing when the row is out of range or has no port.
void notifyUsbRowEvent(uint32_t bits, int row);

} // namespace vym::daemon
