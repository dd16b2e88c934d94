// The relay output: products with a relay (sw_features 0x400000) switch it on
// device events. `relay_ctrl` chooses the mode: "fix" (the relay follows
// `relay_on`; events do nothing), "eve" (configured events close the relay,
// which stays closed until "clear") or "stat" (a configured event closes it,
// its opposite opens it).
//
// Producers call handleRelayEvent from their own threads (start-up, the
// supervisor, the storage slot task, the USB server) holding no lock of their
// own. One relay lock makes each event's read of `relay_eves`, the switch and
// the write back one step, so two threads never lose a bit or leave the
// output disagreeing with the list; the GPIO device's lock and the
// parameters' locks are taken inside it, never the reverse.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace vym::notify {

// The events, one bit each.
enum RelayEvent : uint32_t {
  kRelayRestart = 0x1,
  kRelayNetDown = 0x2,
  kRelayNetUp = 0x4,
  kRelayPower1Up = 0x10,
  kRelayPower2Up = 0x20,
  kRelayPower1Down = 0x40,
  kRelayPower2Down = 0x80,
  kRelaySdIn = 0x100,
  kRelaySdOut = 0x200,
  kRelaySdError = 0x400, // unusable or write-protected
  // USB port 1; every other port uses the same code shifted left by 4.
  kRelayUsbAttach = 0x1000,
  kRelayUsbRemove = 0x2000,
  kRelayUsbConnect = 0x4000,
  kRelayUsbRelease = 0x8000,
};

// The code of a USB event (kRelayUsbAttach .. kRelayUsbRelease) for a port:
// port 1 keeps it, any other port gets the port-2 code.
constexpr uint32_t usbRelayEvent(uint32_t port1Code, int port) {
  return port == 1 ? port1Code : port1Code << 4;
}

// Acts on one event: closes or opens the relay when the mode's switches name
// it and its bit is not yet in `relay_eves`, records the bit and the time.
// Returns `relay_eves` afterwards; 0 without the relay and in "fix" mode.
uint32_t handleRelayEvent(uint32_t code);

// The relay page's "clear": `relay_eves` 0, the relay open.
void clearRelayEvents();

// Switches the output (closed: contact made); every switch of the relay goes
// through here (also the parameter changes), so the page shows what the
// output really is. 1 when the driver took it. Products without the relay:
// nothing, 0.
int setRelayOutput(bool closed);
// What the output is: closed from power-up (GpioDevice::kRelayClosedAtPowerUp)
// until the driver takes a switch, then what it was last switched to.
bool relayClosed();
// At the board's set-up, once the GPIO device is ready, in every mode: in
// "fix" mode the relay follows `relay_on`; in the others it is set to what
// the events asked for so far (open while `relay_eves` is 0 at start).
void setUpRelay();

// A row of the event list the relay page shows.
struct RelayLogRow {
  uint32_t code;
  const char *text; // untranslated
  uint32_t time;    // seconds since 1970, or the uptime in seconds
  bool uptime;      // stamped before the clock was set
};
// The rows whose codes are in `relay_eves`, by time (equal times in bit
// order).
std::vector<RelayLogRow> relayLogRows();
// "%04d-%02d-%02d %02d:%02d:%02d" of a row: the local time, or for an uptime
// the elapsed time as year 0, month 0, the days, and the time of day.
std::string relayTimeText(const RelayLogRow &row);

// Tests only: forgets the times and the remembered output (back to its
// power-up state).
void resetRelayForTesting();

} // namespace vym::notify
