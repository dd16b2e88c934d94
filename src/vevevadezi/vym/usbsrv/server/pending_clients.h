// The USB server's connections before their first request, and its client
// slots.
//
// A connection is pending from its accept until its first request header is
// complete (a TLS connection's handshake included): it may be a client about
// to send its request, or a peer that sends nothing or trickles its bytes.
// Pending connections hold no client slot, so that a few such peers cannot
// lock every client out. They have a bounded place of their own, shared out
// by peer address:
// - one address holds at most kPendingPerAddress places: a newcomer from an
//   address that holds its share is closed at once, so that one host,
//   however fast it reconnects, cannot push the connections of others out
//   (a host's connections compete only among themselves; taking the place
//   of its own silent one instead would let a host that reconnects flat out
//   start a task for every connection);
// - at kMaxPending the connection that has been silent longest gives way to
//   a newcomer.
// Silence is the time since the peer last sent a byte, as the kernel counts
// it: a client in the middle of its TLS handshake or its first request has
// just sent something; a peer that only connects has not. The one giving way
// has its socket shut down, which ends its wait at once; its task then ends
// as after any failed read. A pending connection whose
// first request header is complete becomes a client when a client slot is
// free, and ends otherwise. Clients never give way.
#pragma once

#include <array>
#include <list>
#include <mutex>
#include <stdint.h>
#include <vector>

namespace vym::usbsrv {

// A peer's address as 16 bytes (IPv4 as an IPv4-mapped IPv6 address, so that
// a client seen on a dual-stack listener and one seen on an IPv4 listener
// count as the same host).
using PeerKey = std::array<uint8_t, 16>;

// The peer address of a connected socket; all zero when it has none.
PeerKey peerKeyOf(int fd);

// What one pending connection looks like to the choice below.
struct PendingView {
  PeerKey peer;
  // Milliseconds since its peer last sent a byte (or since the accept).
  uint32_t silentMs;
};

// The index of the connection among `pending` (oldest first) that gives way
// to a newcomer from `newcomer`, -1 when none must, or kRefuseNewcomer when
// the newcomer's address holds its share.
constexpr int kRefuseNewcomer = -2;
int choosePendingPlace(const std::vector<PendingView> &pending, const PeerKey &newcomer, int maxPending,
                       int perAddress);

class PendingClients {
public:
  // Connections pending at a time; each has a task of its own.
  static constexpr int kMaxPending = 32;
  // Places one address may hold among them.
  static constexpr int kPendingPerAddress = 4;

  // The connection (key, socket fd) is pending from now on; at the bound the
  // one silent longest gives way. False when the newcomer is refused: cap
  // clients are served (nothing it could send would make it a client), or
  // its address holds its share of the pending places. The caller then
  // closes it.
  bool add(const void *key, int fd, int cap);
  // The connection's first request header is complete: true when it is a
  // client from now on (a slot was free and it had not given way), false when
  // the connection must end. Either way it is no longer pending.
  bool promote(const void *key, int cap);
  // Forgets the connection (a client gives its slot back); before its socket
  // is closed.
  void remove(const void *key, bool client);
  // Clients served, and connections pending that have not given way.
  int clients();
  int pending();

private:
  struct Entry {
    const void *key;
    int fd;
    PeerKey peer;
    bool gaveWay;
  };
  std::mutex lock_;
  std::list<Entry> entries_; // oldest first
  int clients_ = 0;
  int pending_ = 0; // entries that have not given way
};

PendingClients &pendingUsbClients();

} // namespace vym::usbsrv
