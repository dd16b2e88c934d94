/*
 * Turns a queued event slot into the variables of its trap, and reads the trap switches into a
 * mask of allowed events; neither keeps state between calls.
 */
#include "vevevadezi/vym/notify/trap_pass.h"

#include "vevevadezi/vym/core/config/settings_source.h"

namespace vym::notify {

namespace {

struct TrapRow {
  uint32_t bits;
  int code;
  const char *text;
};

const TrapRow kRows[] = {
    {kEventTaken, 5, "device connected: "},          {kEventReleased, 6, "device disconnected"},
    {kEventPlugged, 3, "device attached"},           {kEventUnplugged, 4, "device detached"},
    {kEventPower, 11, "power supply event"},         {kEventCardIn, 12, " SDCard is plugged in"},
    {kEventCardOut, 13, " SDCard is plugged out"},   {kEventNoCard, 14, " SDCard is missing"},
    {kEventCardUnusable, 15, " SDCard is unusable"}, {kEventCardReadOnly, 16, " SDCard is write protected"},
    {kEventLink, 17, "network link event"}};

// The events that are not USB events.
constexpr uint32_t kNonUsbEvents = 0xfe00000;

} // namespace

TrapVariables trapVariablesFor(const NotifyEvent &slot) {
  TrapVariables v;
  v.port = slot.port;
  v.text = "device unknown event";
  // Rows match only on equal bits, so a slot with several event bits, or with one not in the
  // table, keeps code 1 and "device unknown event".
  for (const TrapRow &row : kRows) {
    if (slot.bits == row.bits) {
      v.code = row.code;
      v.text = row.text;
      break;
    }
  }
  // The connect trap names the client that took the device, as the slot
  // captured it when the event was queued ("-?-" means none was known).
  if (slot.bits == kEventTaken && slot.peer != "-?-")
    v.text += slot.peer;
  // The USB texts go along only when no bit of kNonUsbEvents is set; otherwise they stay empty and
  // usb false keeps the sender from adding them.
  v.usb = (slot.bits & kNonUsbEvents) == 0;
  if (v.usb) {
    v.manufacturer = slot.manufacturer;
    v.product = slot.product;
    v.serial = slot.serial;
  }
  return v;
}

uint32_t allowedTrapEvents() {
  static const struct {
    const char *name;
    uint32_t bits;
  } kSwitches[] = {{"trapdev", kEventPlugged | kEventUnplugged},
                   {"trapact", kEventTaken | kEventReleased},
                   {"trap_pwr", kEventPower},
                   {"trap_lnk", kEventLink},
                   {"trap_sdunusable", kEventNoCard | kEventCardUnusable | kEventCardReadOnly},
                   {"trap_sdinout", kEventCardIn | kEventCardOut}};
  // Each switch that is on adds its events; with all off the result is 0 and no event passes.
  uint32_t allowed = 0;
  for (const auto &s : kSwitches)
    if (config::settings().isOn(s.name))
      allowed |= s.bits;
  return allowed;
}

} // namespace vym::notify
