#include "vevevadezi/vym/usbsrv/server/pending_clients.h"

#include <sys/socket.h>

namespace vym::usbsrv {

// Never destroyed: client tasks may still end while the process exits.
PendingClients &pendingUsbClients() {
  static PendingClients *pending = new PendingClients;
  return *pending;
}

bool PendingClients::roomForNewcomer(int cap) {
  std::lock_guard<std::mutex> hold(lock_);
  return clients_ < cap;
}

// Under the lock the sockets are still open: a task removes its entry
// before it closes its socket.
void PendingClients::add(const void *task, int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  if (pending_ >= kMaxPending)
    for (Entry &e : entries_) {
      if (e.gaveWay)
        continue;
      e.gaveWay = true;
      pending_--;
      ::shutdown(e.fd, SHUT_RDWR);
      break;
    }
  entries_.push_back(Entry{task, fd, false});
  pending_++;
}

bool PendingClients::promote(const void *task, int cap) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->task != task)
      continue;
    bool gaveWay = it->gaveWay;
    if (!gaveWay)
      pending_--;
    entries_.erase(it);
    if (gaveWay || clients_ >= cap)
      return false;
    clients_++;
    return true;
  }
  return false;
}

void PendingClients::remove(const void *task, bool client) {
  std::lock_guard<std::mutex> hold(lock_);
  if (client) {
    clients_--;
    return;
  }
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->task == task) {
      if (!it->gaveWay)
        pending_--;
      entries_.erase(it);
      return;
    }
}

int PendingClients::clients() {
  std::lock_guard<std::mutex> hold(lock_);
  return clients_;
}

int PendingClients::pending() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_;
}

} // namespace vym::usbsrv
