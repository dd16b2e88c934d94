// The parameters the USB device table reads and writes, behind one small
// interface: `kiv_hid` (read once per scan), the per-device rows
// `usb_manu_<n>`, `usb_prod_<n>`, `usb_sern_<n>`, `usb_slot_<n>`,
// `usb_vendid_<n>`, `usb_prodid_<n>`, `usb_owner_<n>` (n = row + 1), and hiding
// the rows a product does not have.
//
// It works on the daemon's parameter store (paramTable()); before the
// store is installed, HID devices are offered (the catalogue default) and the
// row writes are kept, last value per parameter, until the store is there: a
// device found that early still shows its state. Safe to call from any
// thread: each parameter has its own lock.
#pragma once

#include <string>

namespace vym::usbsrv {

class UsbParams {
public:
  virtual ~UsbParams() = default;
  // `kiv_hid`: HID devices are offered.
  virtual bool hidEnabled() = 0;
  // Stores a run-time value of a per-device parameter: family "usb_manu_",
  // number 1 to 40. Missing or hidden parameters are skipped.
  virtual void setDeviceParam(const char *family, int number, const std::string &text) = 0;
  // Hides the per-device parameters numbered above rows.
  virtual void hideDeviceRowsAbove(int rows) = 0;
};

// The interface in use: the parameter store.
UsbParams &usbParams();
// Writes the row values kept while no parameter store was installed (start-up
// calls it once the store is loaded; any later row write does it too).
void applyKeptDeviceParams();

} // namespace vym::usbsrv
