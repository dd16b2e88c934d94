// The events of the device that the Notify task turns into traps and mails,
// and the calls producers in other subsystems use to hand them over.
//
// Producers call notifyQueue and then postNotifyEvent, from any thread, and
// must hold no lock of their own (USB table, parameters) while they do: the
// post may wait for room in the task's pipe, and the task's reports take
// those locks. Both calls are safe before the task starts and after it ends:
// they then store and post nothing.
#pragma once

#include <stdint.h>

namespace vym::notify {

// The event word; a ring slot holds exactly one of the queued bits.
enum NotifyEventBits : uint32_t {
  kEventTaken = 0x100,       // device taken by a client
  kEventReleased = 0x200,    // released by a client
  kEventPlugged = 0x400,     // plugged in
  kEventUnplugged = 0x800,   // unplugged
  kEventStatus = 0x1000,     // periodic status
  kEventRestart = 0x2000,    // restart
  kEventFullStatus = 0x4000, // full status
  kEventPollNow = 0x8000,    // poll the mailbox now (posted, never queued)
  kEventPower = 0x200000,    // power inputs changed
  kEventCardIn = 0x400000,   // SD card inserted and ready
  kEventCardOut = 0x800000,  // card removed
  kEventNoCard = 0x1000000,  // no card
  kEventCardUnusable = 0x2000000,
  kEventCardReadOnly = 0x4000000,
  kEventLink = 0x8000000, // network link changed
};

// The events that become traps.
constexpr uint32_t kTrapEvents = 0xff20f00;

// The texts of a USB or card event (any may be null: stored as "-?-").
struct NotifyTexts {
  const char *manufacturer = nullptr;
  const char *product = nullptr;
  const char *serial = nullptr; // the volume label of a card event
  const char *peer = nullptr;   // the client's name and address text
};

// Stores the event in the ring of the running Notify task; false when
// notification is not active (no task, or nothing configured). port: the
// USB port, 0 for card events, the power-input word or the link word. Texts
// are copied with control characters replaced; power and link events keep
// the texts of the slot's previous use.
bool notifyQueue(uint32_t bits, int port, const NotifyTexts &texts = NotifyTexts());

// Wakes the Notify task for new events (kEventPollNow alone: poll the mailbox
// now). False when no Notify task runs.
bool postNotifyEvent(uint32_t bits);

// The id of the running Notify task, -1 when none.
int notifyTaskId();

} // namespace vym::notify
