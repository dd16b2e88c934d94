#include "vevevadezi/vym/usbsrv/server/pending_clients.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

namespace vym::usbsrv {

namespace {

// Milliseconds since the socket's peer last sent data (since the connection
// was made when it sent none); 0 when the kernel does not say.
uint32_t silentMsOf(int fd) {
  struct tcp_info info = {};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
    return 0;
  return info.tcpi_last_data_recv;
}

// The index of the entry silent longest (the oldest of equals), or -1.
int silentLongest(const std::vector<PendingView> &pending) {
  int found = -1;
  for (size_t i = 0; i < pending.size(); ++i)
    if (found < 0 || pending[i].silentMs > pending[static_cast<size_t>(found)].silentMs)
      found = static_cast<int>(i);
  return found;
}

} // namespace

PeerKey peerKeyOf(int fd) {
  PeerKey key = {};
  struct sockaddr_storage a = {};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0)
    return key;
  if (a.ss_family == AF_INET6) {
    memcpy(key.data(), &reinterpret_cast<const struct sockaddr_in6 *>(&a)->sin6_addr, key.size());
  } else if (a.ss_family == AF_INET) {
    key[10] = 0xff;
    key[11] = 0xff;
    memcpy(key.data() + 12, &reinterpret_cast<const struct sockaddr_in *>(&a)->sin_addr, 4);
  }
  return key;
}

int choosePendingPlace(const std::vector<PendingView> &pending, const PeerKey &newcomer, int maxPending,
                       int perAddress) {
  int same = 0;
  for (const PendingView &p : pending)
    same += p.peer == newcomer ? 1 : 0;
  if (same >= perAddress)
    return kRefuseNewcomer;
  if (static_cast<int>(pending.size()) >= maxPending)
    return silentLongest(pending);
  return -1;
}

// Never destroyed: client tasks may still end while the process exits.
PendingClients &pendingUsbClients() {
  static PendingClients *pending = new PendingClients;
  return *pending;
}

// Under the lock the sockets are still open: a task removes its entry
// before it closes its socket.
bool PendingClients::add(const void *key, int fd, int cap) {
  PeerKey peer = peerKeyOf(fd);
  std::lock_guard<std::mutex> hold(lock_);
  if (clients_ >= cap)
    return false;
  std::vector<PendingView> views;
  std::vector<Entry *> held;
  for (Entry &e : entries_)
    if (!e.gaveWay) {
      views.push_back(PendingView{e.peer, silentMsOf(e.fd)});
      held.push_back(&e);
    }
  int victim = choosePendingPlace(views, peer, kMaxPending, kPendingPerAddress);
  if (victim == kRefuseNewcomer)
    return false;
  if (victim >= 0) {
    Entry &e = *held[static_cast<size_t>(victim)];
    e.gaveWay = true;
    pending_--;
    ::shutdown(e.fd, SHUT_RDWR);
  }
  entries_.push_back(Entry{key, fd, peer, false});
  pending_++;
  return true;
}

bool PendingClients::promote(const void *key, int cap) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key)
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

void PendingClients::remove(const void *key, bool client) {
  std::lock_guard<std::mutex> hold(lock_);
  if (client) {
    clients_--;
    return;
  }
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->key == key) {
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
