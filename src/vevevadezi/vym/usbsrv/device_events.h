// Device events and port power: what the rest of the system learns when a USB
// device is plugged in (attach), unplugged (removal), taken by a client
// (connect) or given back (release), and the switching of USB port power.
//
// Each hook writes the row's per-device parameters (`usb_manu_<n>` ..
// `usb_owner_<n>`), queues a Notify event (0x400, 0x800, 0x100, 0x200), passes
// a relay event (port 1: 0x1000 .. 0x8000, other ports 0x10000 .. 0x80000)
// and drives the port LEDs. On products with per-port LEDs `portUsage` counts
// 100 per device present on a port plus 1 per client holding one of its
// devices; on the others `usersInUse` counts the devices in use.
//
// Counters are kept sound whatever order the callers report in: a row counts
// in attach and removal once (only rows that were attached are removed), a
// release counts once per connect, and no counter goes below 0. A row whose
// device vanished keeps owner "-" after its release. The counters sit under
// one small lock; the power deadlines are atomics (a 64-bit value must not
// tear on the 32-bit target). The hooks run with no table lock or row mutex
// held and take none while they hold the counter lock.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::text {
class TextSink;
} // namespace vym::text

namespace vym::usbsrv {

constexpr int kUsbPorts = 20;

class DeviceEventHooks : public UsbTableHooks {
public:
  void onDeviceAttached(int row) override;
  void onDeviceRemoved(int row) override;
  int revoke(int row) override;
  int ownerAddress(int row, uint8_t *out, int size) override;
  void onDeviceConnected(int row, const char *name) override;
  void onDeviceReleased(int row) override;
  // The row's port is powered off for ticks.
  void switchPortOff(int row, int ticks) override;
};

// The process's hooks (installed by start-up).
DeviceEventHooks &deviceEventHooks();

// Powers port index (0 to 19; others: nothing) off until now + ticks.
void switchPortOff(int index, int64_t ticks);
// The supervisor's pass: ports whose deadline has passed get power back.
void checkPortPowerTimers();
// The web start page's "disconnect": every row on the port that is not free
// gets the release hook and a pending reset, and its client message 19.
// Returns 1.
int disconnectPort(int port);

// Clears the counters and deadlines (the "UsbSrvd" constructor).
void clearPortUsage();
// The counters, for observation and tests: portUsage of index 0 to 19,
// usersInUse, and a port's deadline (0: powered).
int32_t portUsage(int index);
int32_t usersInUse();
int64_t portPowerDeadline(int index);

// The head of "/info/usb": per port (1..ports, at most kUsbPorts) the devices
// attached (portUsage / 100) and the clients connected (portUsage % 100).
void writePortUsageTable(text::TextSink &sink, int ports);

// The "/info/usb" listing: rescans, then writes the table of present and
// in-use rows and the "Population" line. Device strings are HTML-escaped.
void streamUsbDeviceTable(text::TextSink &sink);

} // namespace vym::usbsrv
