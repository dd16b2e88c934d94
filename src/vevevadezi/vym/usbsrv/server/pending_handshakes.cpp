#include "vevevadezi/vym/usbsrv/server/pending_handshakes.h"

#include <sys/socket.h>

namespace vym::usbsrv {

// Never destroyed: client tasks may still end while the process exits.
PendingHandshakes &pendingUsbHandshakes() {
  static PendingHandshakes *pending = new PendingHandshakes;
  return *pending;
}

void PendingHandshakes::add(const void *task, int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back(Entry{task, fd, false});
}

bool PendingHandshakes::finish(const void *task) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->task != task)
      continue;
    // One that gave way stays counted until its task has ended.
    if (it->gaveWay)
      return false;
    entries_.erase(it);
    return true;
  }
  return true;
}

void PendingHandshakes::remove(const void *task) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.remove_if([task](const Entry &e) { return e.task == task; });
}

// Under the lock the socket is still open: its task removes its entry before
// it closes it.
bool PendingHandshakes::giveWay() {
  std::lock_guard<std::mutex> hold(lock_);
  for (Entry &e : entries_) {
    if (e.gaveWay)
      continue;
    e.gaveWay = true;
    ::shutdown(e.fd, SHUT_RDWR);
    return true;
  }
  return false;
}

int PendingHandshakes::givenWay() {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const Entry &e : entries_)
    n += e.gaveWay ? 1 : 0;
  return n;
}

} // namespace vym::usbsrv
