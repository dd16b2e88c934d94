#include "vevevadezi/vym/usbsrv/server/pending_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/socket.h>

#include "vevevadezi/vym/core/runtime/limited_log.h"

namespace vym::usbsrv {

namespace {

// Milliseconds since the socket's peer last sent data (since the connection
// was made when it sent none); 0 when the kernel does not say (an emulator
// may pass on only the first word of the record).
uint32_t silentMsOf(int fd) {
  struct tcp_info info = {};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(struct tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv)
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

// The address as text: dotted IPv4 for an IPv4-mapped one.
std::string peerText(const PeerKey &peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (memcmp(peer.data(), mapped, sizeof mapped) == 0)
    inet_ntop(AF_INET, peer.data() + 12, text, sizeof text);
  else
    inet_ntop(AF_INET6, peer.data(), text, sizeof text);
  return text;
}

// Peers decide how often these happen: the lines go through the log limit.
void reportPending(const char *format, const PeerKey &peer) {
  char line[200];
  snprintf(line, sizeof line, format, peerText(peer).c_str());
  runtime::printLimited(line);
}

constexpr char kShareTaken[] = "KIV: a host's share of connections before their first request is taken: "
                               "closed a new one from %s\n";
constexpr char kBoundReached[] = "KIV: connections before their first request at their bound: "
                                 "the one silent longest, from %s, gave way\n";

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
  PeerKey gaveWay = {};
  int victim = -1;
  {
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
    victim = choosePendingPlace(views, peer, kMaxPending, kPendingPerAddress);
    if (victim >= 0) {
      Entry &e = *held[static_cast<size_t>(victim)];
      e.gaveWay = true;
      pending_--;
      ::shutdown(e.fd, SHUT_RDWR);
      gaveWay = e.peer;
    }
    if (victim != kRefuseNewcomer) {
      entries_.push_back(Entry{key, fd, peer, false});
      pending_++;
    }
  }
  if (victim == kRefuseNewcomer)
    reportPending(kShareTaken, peer);
  else if (victim >= 0)
    reportPending(kBoundReached, gaveWay);
  return victim != kRefuseNewcomer;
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
