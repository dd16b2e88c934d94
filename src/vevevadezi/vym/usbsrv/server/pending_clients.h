// The USB server's connections before their first request, and its client
// slots.
//
// A connection is pending from its accept until its first request header is
// complete (a TLS connection's handshake included): it may be a client about
// to send its request, or a peer that sends nothing or trickles its bytes.
// Pending connections hold no client slot, so that a few such peers cannot
// lock every client out. They have a bounded place of their own: at
// kMaxPending the one pending longest gives way to a newcomer (its socket is
// shut down, which ends its wait at once; its task then ends as after any
// failed read). A pending connection whose first request header is complete
// becomes a client when a client slot is free, and ends otherwise. Clients
// never give way.
#pragma once

#include <list>
#include <mutex>

namespace vym::usbsrv {

class PendingClients {
public:
  // Connections pending at a time; each has a task of its own.
  static constexpr int kMaxPending = 32;

  // Room for a newcomer: false when cap clients are served (the newcomer is
  // refused at once, as nothing it could send would make it a client).
  bool roomForNewcomer(int cap);
  // The task's connection (socket fd) is pending from now on; at the bound
  // the one pending longest gives way.
  void add(const void *task, int fd);
  // The task's first request header is complete: true when it is a client
  // from now on (a slot was free and it had not given way), false when the
  // connection must end. Either way it is no longer pending.
  bool promote(const void *task, int cap);
  // Forgets the task (a client gives its slot back); before its socket is
  // closed.
  void remove(const void *task, bool client);
  // Clients served, and connections pending that have not given way.
  int clients();
  int pending();

private:
  struct Entry {
    const void *task;
    int fd;
    bool gaveWay;
  };
  std::mutex lock_;
  std::list<Entry> entries_; // oldest first
  int clients_ = 0;
  int pending_ = 0; // entries that have not given way
};

PendingClients &pendingUsbClients();

} // namespace vym::usbsrv
