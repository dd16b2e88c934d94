// The administrator's "disconnect" of a port from the web start page.
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/server/device_withdrawn.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

int disconnectPort(int port) {
  UsbDeviceTable &t = usbDeviceTable();
  int size = t.usbTableSize.load();
  for (int row = 0; row < size && row < kUsbTableRows; ++row) {
    UsbRowSnapshot s;
    if (!usbRowSnapshot(row, &s) || s.state == USB_ROW_FREE || s.port != port)
      continue;
    // Rows present but not held, and gone ones, are released as well: their
    // port is powered off for its pause all the same.
    usbTableHooks().onDeviceReleased(row);
    // The next client thread that looks resets the device; its transfers get
    // 3/19 until the client connects it again.
    t.rows[row].resetPending = 1;
    sendDeviceWithdrawn(row);
  }
  return 1;
}

} // namespace vym::usbsrv
