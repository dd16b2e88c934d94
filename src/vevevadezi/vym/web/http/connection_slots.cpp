#include "vevevadezi/vym/web/http/connection_slots.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::web {

ConnectionSlots::ConnectionSlots() : freedEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectionSlots::~ConnectionSlots() {
  if (freedEvent >= 0)
    ::close(freedEvent);
}

// Never destroyed: connection tasks may still use it while the process
// exits.
ConnectionSlots &connectionSlots() {
  static ConnectionSlots *slots = new ConnectionSlots;
  return *slots;
}

bool ConnectionSlots::makeRoom(int cap, int64_t now) {
  std::lock_guard<std::mutex> hold(lock);
  wanted = activeCount >= cap && !evictIdlest(now);
  return !wanted;
}

ConnectionSlots::Slot *ConnectionSlots::admit(int fd, int cap) {
  std::lock_guard<std::mutex> hold(lock);
  if (activeCount >= cap && !evictIdlest(kAnyTime))
    return nullptr;
  slots.emplace_back();
  Slot *slot = &slots.back();
  slot->fd = fd;
  slot->idleSince = ++idleCounter;
  slot->sinceTick = runtime::tickCount();
  activeCount++;
  return slot;
}

// Shuts down the socket idle longest, else the one reading its header
// longest, of those past their grace at the tick now; false when there is
// neither. A socket whose request bytes have arrived but are not read yet
// counts as busy; bytes of a handshake are no request.
bool ConnectionSlots::evictIdlest(int64_t now) {
  Slot *idlest = nullptr;
  for (Slot &s : slots) {
    if (s.evicted || s.idleSince == 0 || (idlest != nullptr && s.idleSince >= idlest->idleSince))
      continue;
    if (s.sinceTick > now - (s.served ? kKeptGraceTicks : kFreshGraceTicks))
      continue;
    int waiting = 0;
    if (!s.handshaking && ioctl(s.fd, FIONREAD, &waiting) == 0 && waiting > 0)
      continue;
    idlest = &s;
  }
  if (idlest == nullptr)
    idlest = longestInHeader(now);
  if (idlest == nullptr)
    return false;
  idlest->evicted = true;
  activeCount--;
  ::shutdown(idlest->fd, SHUT_RDWR);
  return true;
}

ConnectionSlots::Slot *ConnectionSlots::longestInHeader(int64_t now) {
  Slot *oldest = nullptr;
  for (Slot &s : slots)
    if (!s.evicted && s.headerSince != 0 && s.sinceTick <= now - kKeptGraceTicks &&
        (oldest == nullptr || s.headerSince < oldest->headerSince))
      oldest = &s;
  return oldest;
}

bool ConnectionSlots::markBusy(Slot *slot) {
  if (slot == nullptr)
    return true;
  std::lock_guard<std::mutex> hold(lock);
  slot->idleSince = 0;
  slot->headerSince = ++idleCounter;
  slot->sinceTick = runtime::tickCount();
  slot->handshaking = false;
  return !slot->evicted;
}

bool ConnectionSlots::markServing(Slot *slot) {
  if (slot == nullptr)
    return true;
  std::lock_guard<std::mutex> hold(lock);
  slot->headerSince = 0;
  slot->served = true;
  return !slot->evicted;
}

void ConnectionSlots::markIdle(Slot *slot) {
  if (slot == nullptr)
    return;
  std::lock_guard<std::mutex> hold(lock);
  slot->handshaking = false;
  slot->headerSince = 0;
  // A socket idle since its accept keeps that time.
  if (!slot->evicted && slot->idleSince == 0) {
    slot->idleSince = ++idleCounter;
    slot->sinceTick = runtime::tickCount();
  }
}

void ConnectionSlots::markHandshaking(Slot *slot) {
  if (slot == nullptr)
    return;
  std::lock_guard<std::mutex> hold(lock);
  slot->handshaking = slot->idleSince != 0;
}

void ConnectionSlots::release(Slot *slot) {
  if (slot == nullptr)
    return;
  std::lock_guard<std::mutex> hold(lock);
  if (!slot->evicted)
    activeCount--;
  // "HTTPD" waits for this when a client found no room.
  if (wanted) {
    wanted = false;
    uint64_t one = 1;
    if (::write(freedEvent, &one, sizeof one) != sizeof one) {
      // The event is already pending.
    }
  }
  for (auto it = slots.begin(); it != slots.end(); ++it)
    if (&*it == slot) {
      slots.erase(it);
      return;
    }
}

bool ConnectionSlots::roomWanted() {
  std::lock_guard<std::mutex> hold(lock);
  return wanted;
}

int ConnectionSlots::active() {
  std::lock_guard<std::mutex> hold(lock);
  return activeCount;
}

int ConnectionSlots::idle() {
  std::lock_guard<std::mutex> hold(lock);
  int n = 0;
  for (const Slot &s : slots)
    n += !s.evicted && s.idleSince != 0 ? 1 : 0;
  return n;
}

int ConnectionSlots::inHeader() {
  std::lock_guard<std::mutex> hold(lock);
  int n = 0;
  for (const Slot &s : slots)
    n += !s.evicted && s.headerSince != 0 ? 1 : 0;
  return n;
}

} // namespace vym::web
