// Where the USB device table reaches into the device events and the server
// tasks: the attach and removal hooks (per-device parameters, events, LEDs,
// relay), the connect and release hooks of the server, switching a port's
// power off after a failed reset, the revocation of a row in use, and the
// owner's address.
//
// The table calls these without holding the table lock or a row mutex, so an
// implementation may read rows (getUsbDeviceText) and take row mutexes. Until
// the wiring installs the device events' hooks (and in the table's own
// tests), the stand-in records every call, writes the per-device parameters of
// attach and removal, and passes revocation and the owner's address to the
// server.
#pragma once

#include <mutex>
#include <stdint.h>
#include <vector>

namespace vym::usbsrv {

class UsbTableHooks {
public:
  virtual ~UsbTableHooks() = default;
  virtual void onDeviceAttached(int row) = 0;
  virtual void onDeviceRemoved(int row) = 0;
  // Takes a row in use from its client (the owner gets server message 17).
  // 1 when the row was in use, else 0.
  virtual int revoke(int row) = 0;
  // For a row in use by an IPv4 client: {3, 4, 0, 0, 0, a, b, c, d} into out
  // (size above 8) and 9; else 0.
  virtual int ownerAddress(int row, uint8_t *out, int size) = 0;
  // A client connected the row (name: the owner name it gave, or null).
  virtual void onDeviceConnected(int row, const char *name) = 0;
  // The row's client gave it back or lost it.
  virtual void onDeviceReleased(int row) = 0;
  // Powers the row's port off for ticks after a reset that failed.
  virtual void switchPortOff(int row, int ticks) = 0;
};

// The hooks in use (the stand-in unless replaced).
UsbTableHooks &usbTableHooks();
// Replaces them (null: back to the stand-in). Not while a scan runs.
void setUsbTableHooks(UsbTableHooks *hooks);
bool usbTableHooksInstalled();

// The per-device parameters of a row after attach ("?" for an empty text,
// the port, the ids as "%04x", owner "Available") and after removal ("-", 0,
// "", "-"). Rows whose port is outside 1 to 20 are left alone.
void writeDeviceParamsAttached(int row);
void writeDeviceParamsRemoved(int row);

class StandInUsbTableHooks : public UsbTableHooks {
public:
  enum Kind { Attached, Removed, Revoked, Connected, Released, PortOff };
  struct Call {
    Kind kind;
    int row;
  };

  void onDeviceAttached(int row) override;
  void onDeviceRemoved(int row) override;
  int revoke(int row) override;
  int ownerAddress(int row, uint8_t *out, int size) override;
  void onDeviceConnected(int row, const char *name) override;
  void onDeviceReleased(int row) override;
  void switchPortOff(int row, int ticks) override;

  // The calls so far (the newest 256), and clearing them.
  std::vector<Call> calls();
  void clear();

private:
  void note(Kind kind, int row);
  std::mutex lock_;
  std::vector<Call> calls_;
};
StandInUsbTableHooks &standInUsbTableHooks();

} // namespace vym::usbsrv
