// The cap on live client sockets of the web server, and which socket gives
// way when a new client arrives at the cap.
//
// Every client socket holds a slot from its accept to its close. A slot is
// idle while its connection waits for the first byte of a request (a socket
// that never sent anything, or a kept-alive one between requests), reading
// a header from that byte to the header's end, and busy from there to the end
// of the answer. At the cap, a new client takes the place of the connection
// that has been idle longest: its socket is shut down, which ends its wait at
// once. When none is idle, the connection that has been reading its header
// longest gives way: a client that trickles its header is no client being
// served. Busy connections are never taken away; when every slot is busy the
// new client is refused. A TLS socket's handshake
// runs while its slot is idle: a client that has not finished it is no client
// being served, and gives way like an idle one.
#pragma once

#include <list>
#include <mutex>
#include <stdint.h>

namespace vym::web {

class ConnectionSlots {
public:
  class Slot {
    friend class ConnectionSlots;
    int fd = -1;
    uint64_t idleSince = 0;   // order of the last markIdle; 0 busy
    uint64_t headerSince = 0; // order of the last markBusy; 0 not in a header
    bool evicted = false;
    bool handshaking = false;
  };

  // A slot for the accepted socket fd, idle from now on; null when cap slots
  // are busy. May shut down the socket of the connection idle longest.
  Slot *admit(int fd, int cap);
  // The connection's request began (its header is being read): false when
  // its slot was taken away (its socket is shut down; the connection ends
  // without an answer).
  bool markBusy(Slot *slot);
  // The request's header is complete: from now on the slot is never taken
  // away. False when it was taken away before.
  bool markServing(Slot *slot);
  // The connection waits for the first byte of its next request (also the
  // end of a handshake).
  void markIdle(Slot *slot);
  // The idle connection runs its TLS handshake: it may be taken away also
  // while bytes of the handshake wait unread, which no request has begun.
  void markHandshaking(Slot *slot);
  // Gives the slot back; before the socket is closed.
  void release(Slot *slot);
  // Slots not taken away, and of them the idle ones and those reading a
  // header.
  int active();
  int idle();
  int inHeader();

private:
  bool evictIdlest();
  Slot *longestInHeader();
  std::mutex lock;
  std::list<Slot> slots;
  uint64_t idleCounter = 0;
  int activeCount = 0;
};

// The process's slots of the web server.
ConnectionSlots &connectionSlots();

} // namespace vym::web
