// The counters of the device hooks: per port the devices present (100 each)
// and clients holding one (1 each), the devices in use on products without
// port LEDs, and per row whether attach ran and whether a connect awaits its
// release. One small lock guards them; no other lock is taken under it.
#pragma once

#include <mutex>
#include <stdint.h>

#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

enum class RowAttach : uint8_t {
  None,      // no attach (free, or its descriptors failed)
  EventOnly, // the card reader's port: only the event
  Full,
};

class PortUsageState {
public:
  // Each returns the value afterwards. Counters never go below 0.
  int32_t addDevice(int index);
  // One device less; a port left with users but no device (at most 99) is
  // cleared.
  int32_t removeDevice(int index);
  int32_t addUser(int index);
  // One user less when the port has one.
  int32_t removeUser(int index);
  int32_t usage(int index);
  int32_t addUserInUse();
  int32_t removeUserInUse();
  int32_t inUse();

  void setAttached(int row, RowAttach how);
  // The row's attach, cleared.
  RowAttach takeAttached(int row);
  RowAttach attached(int row);
  // True when the row was not connected yet (the connect counts).
  bool connect(int row);
  // True when the row was connected (the release counts).
  bool release(int row);

  void clear();

private:
  static bool validPort(int index) { return index >= 0 && index < kUsbPorts; }
  static bool validRow(int row) { return row >= 0 && row < kUsbTableRows; }
  std::mutex lock_;
  int32_t portUsage_[kUsbPorts] = {};
  int32_t usersInUse_ = 0;
  RowAttach attached_[kUsbTableRows] = {};
  bool connected_[kUsbTableRows] = {};
};

PortUsageState &portUsageState();

} // namespace vym::usbsrv
