// The ring of 16 events between the producers and the Notify task.
//
// One lock guards the ring, its masks and the pointer through which producers
// reach it (notify_events.h): a task that stops unpublishes its ring under
// that lock before the ring goes away, so a producer never touches a freed
// ring.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/notify/notify_events.h"

namespace vym::notify {

struct NotifyEvent {
  uint32_t bits = 0;
  int32_t port = -1; // -1: never used
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string peer;
};

class EventRing {
public:
  static constexpr int kSlots = 16;

  // Stores an event (the lock held by the caller, see below). A slot that
  // still had pending bits is overwritten: with more than 16 events between
  // two passes the oldest are lost.
  void store(uint32_t bits, int port, const NotifyTexts &texts);

  NotifyEvent slots[kSlots];
  int writeIndex = 0;
  uint32_t mailPending = 0; // bit i: slot i still to be mailed
  uint32_t trapPending = 0; // bit i: slot i still to be sent as trap
};

// The lock of the ring and of the published pointer.
std::mutex &ringLock();

// Makes ring the one producers queue into (null: none); under ringLock.
void publishRing(EventRing *ring);
// Withdraws ring when it is the published one.
void withdrawRing(EventRing *ring);

} // namespace vym::notify

namespace vym::notify {
// The Notify task records its id here while it runs (-1 when it ends).
void setNotifyTaskId(int id);
// Records id when no Notify task runs; false when one does.
bool claimNotifyTaskId(int id);
} // namespace vym::notify
