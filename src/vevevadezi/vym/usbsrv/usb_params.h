// The parameters the USB device table reads and writes, behind one small
// interface until the parameter store (ParamTable) is available to this
// subsystem.
//
// The table reads `kiv_hid` once per scan; the device event code writes the
// per-device rows `usb_manu_<n>`, `usb_prod_<n>`, `usb_sern_<n>`,
// `usb_slot_<n>`, `usb_vendid_<n>`, `usb_prodid_<n>` and `usb_owner_<n>`
// (n = row + 1); the server hides the rows the product does not have. The
// stand-in below keeps the values in memory with the catalogue defaults. Safe
// to call from any thread.
#pragma once

#include <string>

class UsbParams {
public:
  virtual ~UsbParams() = default;
  // `kiv_hid`: HID devices are offered.
  virtual bool hidEnabled() = 0;
  // Stores a run-time value of a per-device parameter: family "usb_manu_",
  // number 1 to 40. Unknown names are ignored.
  virtual void setDeviceParam(const char *family, int number, const std::string &text) = 0;
  // The per-device parameters numbered above rows are hidden (the product's
  // table is smaller).
  virtual void hideDeviceRowsAbove(int rows) = 0;
};

// The interface in use (the stand-in unless replaced).
UsbParams &usbParams();
// Replaces it (null: back to the stand-in).
void setUsbParams(UsbParams *params);

// The in-memory stand-in.
class StandInUsbParams : public UsbParams {
public:
  bool hidEnabled() override;
  void setDeviceParam(const char *family, int number, const std::string &text) override;
  void hideDeviceRowsAbove(int rows) override;

  void setHidEnabled(bool on);
  // The value's text; "" for an unknown name; the catalogue default when never
  // written. A hidden row reads as missing (false).
  bool deviceParam(const char *family, int number, std::string *text);
  // Back to the defaults.
  void reset();
};
StandInUsbParams &standInUsbParams();
