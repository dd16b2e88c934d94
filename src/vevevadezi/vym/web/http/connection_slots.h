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
//
// "HTTPD" asks for room before it accepts (makeRoom): a connection gives way
// only once it has been idle for a while, so that a client between two
// kept-alive requests is not cut off, and while no connection may give way
// the new client waits in the listen queue until a slot is given back.
#pragma once

#include <list>
#include <mutex>
#include <stdint.h>

namespace vym::web {

class ConnectionSlots {
public:
  // How long a connection must have waited before it gives way to a client
  // in the listen queue: one that has begun no request since its accept (or
  // is in its TLS handshake) after 100 ms, as a client sends its request
  // right after connecting; one between kept-alive requests or still
  // sending its header after 1 s.
  static constexpr int64_t kFreshGraceTicks = 10;
  static constexpr int64_t kKeptGraceTicks = 100;

  ConnectionSlots();
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots &) = delete;
  ConnectionSlots &operator=(const ConnectionSlots &) = delete;

  class Slot {
    friend class ConnectionSlots;
    int fd = -1;
    uint64_t idleSince = 0;   // order of the last markIdle; 0 busy
    uint64_t headerSince = 0; // order of the last markBusy; 0 not in a header
    int64_t sinceTick = 0;    // tick of the last markIdle or markBusy
    bool evicted = false;
    bool handshaking = false;
    bool served = false; // a request's header was complete
  };

  // Room for one more client at the tick now: true while fewer than cap
  // slots are taken, or when a connection has waited past its grace (its
  // socket is then shut down, the one idle longest first, else the one
  // reading its header longest). False: the client stays in the listen
  // queue, and freedFd() becomes readable once a slot is given back.
  bool makeRoom(int cap, int64_t now);
  // Readable after a makeRoom that found no room, once a slot was given
  // back; the reader drains it (an eventfd).
  int freedFd() const { return freedEvent; }
  // A slot for the accepted socket fd, idle from now on; null when cap slots
  // are busy. At the cap the connection idle longest gives way at once,
  // whatever its grace (for callers that did not ask makeRoom first).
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
  // True while the last makeRoom found none and no slot was given back since.
  bool roomWanted();

private:
  // now - grace is compared with a slot's tick; kAnyTime lets every slot
  // give way.
  static constexpr int64_t kAnyTime = INT64_MAX;
  bool evictIdlest(int64_t now);
  Slot *longestInHeader(int64_t now);
  std::mutex lock;
  std::list<Slot> slots;
  uint64_t idleCounter = 0;
  int activeCount = 0;
  int freedEvent = -1;
  bool wanted = false; // a makeRoom found none; the next release signals
};

// The process's slots of the web server.
ConnectionSlots &connectionSlots();

} // namespace vym::web
