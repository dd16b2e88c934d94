/*
 * Carries events from the producers to the Notify task through a published EventRing. notifyQueue
 * stores into whichever ring publishRing set, under ringLock, and returns false when none is
 * published. The task's id is kept in an atomic, so that postNotifyEvent can wake the task with a
 * message carrying the event bits.
 */
#include "vevevadezi/vym/notify/event_ring.h"

#include <atomic>

#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/notify/mail/mail_lines.h"

namespace vym::notify {

namespace {

EventRing *published = nullptr; // under ringLock
std::atomic<int> taskId{-1};

std::string slotText(const char *text, size_t maxLen) {
  return text == nullptr ? std::string("-?-") : mailSafeText(text, maxLen);
}

} // namespace

std::mutex &ringLock() {
  static std::mutex lock;
  return lock;
}

void publishRing(EventRing *ring) {
  std::lock_guard<std::mutex> hold(ringLock());
  published = ring;
}

void withdrawRing(EventRing *ring) {
  std::lock_guard<std::mutex> hold(ringLock());
  if (published == ring)
    published = nullptr;
}

void EventRing::store(uint32_t bits, int port, const NotifyTexts &texts) {
  NotifyEvent &slot = slots[writeIndex];
  slot.bits = bits;
  slot.port = port;
  // Power and link events carry no texts: the slot keeps the texts of its earlier event.
  if (bits != kEventPower && bits != kEventLink) {
    slot.manufacturer = slotText(texts.manufacturer, 128);
    slot.product = slotText(texts.product, 128);
    slot.serial = slotText(texts.serial, 32);
    slot.peer = slotText(texts.peer, 32);
  }
  mailPending |= 1u << writeIndex;
  trapPending |= 1u << writeIndex;
  // writeIndex stays in 0..15, so the shifts above fit the 32-bit masks.
  writeIndex = (writeIndex + 1) % kSlots;
}

bool notifyQueue(uint32_t bits, int port, const NotifyTexts &texts) {
  std::lock_guard<std::mutex> hold(ringLock());
  if (published == nullptr)
    return false;
  published->store(bits, port, texts);
  return true;
}

int notifyTaskId() {
  return taskId.load();
}

void setNotifyTaskId(int id) {
  taskId.store(id);
}

bool claimNotifyTaskId(int id) {
  int none = -1;
  // Succeeds only while the id is -1, so two tasks cannot both claim it.
  return taskId.compare_exchange_strong(none, id);
}

bool postNotifyEvent(uint32_t bits) {
  int id = taskId.load();
  if (id < 0)
    return false;
  runtime::TaskMessage m{0, runtime::MsgEvent, bits, 0};
  return runtime::TaskRegistry::postById(id, &m) == 0;
}

} // namespace vym::notify
