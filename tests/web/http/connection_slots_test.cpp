// The cap on client sockets: which socket gives way to a new client, over
// real socket pairs (a socket that gave way sees its end at once).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/web/http/connection_slots.h"

using namespace vym::web;

namespace {

// Socket pairs: the server end goes to the slots, the client end shows
// whether the server end was shut down.
struct Pairs {
  std::vector<int> server, client;
  ~Pairs() {
    for (int fd : server)
      close(fd);
    for (int fd : client)
      close(fd);
  }
  int add() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return -1;
    struct timeval limit = {0, 200000};
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    server.push_back(sv[0]);
    client.push_back(sv[1]);
    return static_cast<int>(server.size()) - 1;
  }
  // True when the server end of pair i was shut down (the client reads its
  // end rather than waiting out its time-out).
  bool shutDown(int i) {
    char c;
    return recv(client[i], &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(ConnectionSlotsTest, SocketIdleLongestGivesWay) {
  ConnectionSlots slots;
  Pairs p;
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(p.add(), i);
  ConnectionSlots::Slot *a = slots.admit(p.server[0], 3);
  ConnectionSlots::Slot *b = slots.admit(p.server[1], 3);
  ConnectionSlots::Slot *c = slots.admit(p.server[2], 3);
  ASSERT_TRUE(a && b && c);
  // a served a request and waits for its next one: b has now waited longest.
  EXPECT_TRUE(slots.markBusy(a));
  slots.markIdle(a);
  ASSERT_EQ(p.add(), 3);
  ASSERT_NE(slots.admit(p.server[3], 3), nullptr);
  EXPECT_TRUE(p.shutDown(1));
  EXPECT_FALSE(p.shutDown(0) || p.shutDown(2));
  EXPECT_FALSE(slots.markBusy(b)); // its wait ends without a request
  EXPECT_TRUE(slots.markBusy(a));
  EXPECT_EQ(slots.active(), 3);
  slots.release(b);
  EXPECT_EQ(slots.active(), 3);
  slots.release(a);
  EXPECT_EQ(slots.active(), 2);
}

// A new socket is idle from its accept, however late its task begins to
// wait.
TEST(ConnectionSlotsTest, IdleTimeOfANewSocketStartsAtItsAccept) {
  ConnectionSlots slots;
  Pairs p;
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(p.add(), i);
  ConnectionSlots::Slot *a = slots.admit(p.server[0], 2);
  ConnectionSlots::Slot *b = slots.admit(p.server[1], 2);
  ASSERT_TRUE(a && b);
  slots.markIdle(b);
  slots.markIdle(a);
  ASSERT_NE(slots.admit(p.server[2], 2), nullptr);
  EXPECT_TRUE(p.shutDown(0));
  EXPECT_FALSE(p.shutDown(1));
}

TEST(ConnectionSlotsTest, BusySocketsNeverGiveWay) {
  ConnectionSlots slots;
  Pairs p;
  for (int i = 0; i < 4; i++)
    ASSERT_EQ(p.add(), i);
  ConnectionSlots::Slot *a = slots.admit(p.server[0], 2);
  ConnectionSlots::Slot *b = slots.admit(p.server[1], 2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(slots.markBusy(a));
  EXPECT_TRUE(slots.markBusy(b));
  EXPECT_TRUE(slots.markServing(a));
  EXPECT_TRUE(slots.markServing(b));
  EXPECT_EQ(slots.admit(p.server[2], 2), nullptr);
  EXPECT_FALSE(p.shutDown(0) || p.shutDown(1));
  // A freed slot takes the next client.
  slots.release(a);
  EXPECT_NE(slots.admit(p.server[3], 2), nullptr);
  EXPECT_EQ(slots.active(), 2);
}

// With no socket idle, the one that has been sending its header longest
// gives way (a client trickling its header holds no slot for long); an idle
// socket still goes first, and a served one never.
TEST(ConnectionSlotsTest, SocketReadingItsHeaderLongestGivesWayWhenNoneIsIdle) {
  ConnectionSlots slots;
  Pairs p;
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(p.add(), i);
  ConnectionSlots::Slot *a = slots.admit(p.server[0], 3);
  ConnectionSlots::Slot *b = slots.admit(p.server[1], 3);
  ConnectionSlots::Slot *c = slots.admit(p.server[2], 3);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(slots.markBusy(b)); // b's header began first
  EXPECT_TRUE(slots.markBusy(a));
  EXPECT_TRUE(slots.markBusy(c));
  EXPECT_TRUE(slots.markServing(c));
  slots.markIdle(c);
  // c waits for its next request: it goes before any header reader.
  ConnectionSlots::Slot *d = slots.admit(p.server[3], 3);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(p.shutDown(2));
  EXPECT_FALSE(p.shutDown(0) || p.shutDown(1));
  EXPECT_TRUE(slots.markBusy(d));
  EXPECT_TRUE(slots.markServing(d));
  ASSERT_NE(slots.admit(p.server[4], 3), nullptr);
  EXPECT_TRUE(p.shutDown(1));
  EXPECT_FALSE(p.shutDown(0) || p.shutDown(3));
  EXPECT_FALSE(slots.markServing(b)); // its header completes too late
  EXPECT_TRUE(slots.markServing(a));
  // a is served now; the newest socket is idle and goes first.
  ASSERT_NE(slots.admit(p.server[5], 3), nullptr);
  EXPECT_TRUE(p.shutDown(4));
  EXPECT_FALSE(p.shutDown(0) || p.shutDown(3));
}

// Bytes of a request that wait in the socket unread make it busy, though
// its connection has not taken them yet.
TEST(ConnectionSlotsTest, SocketWithUnreadRequestBytesDoesNotGiveWay) {
  ConnectionSlots slots;
  Pairs p;
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(p.add(), i);
  // The first socket has waited longest.
  ASSERT_NE(slots.admit(p.server[0], 2), nullptr);
  ASSERT_NE(slots.admit(p.server[1], 2), nullptr);
  ASSERT_EQ(send(p.client[0], "GET", 3, 0), 3);
  ASSERT_NE(slots.admit(p.server[2], 2), nullptr);
  EXPECT_FALSE(p.shutDown(0));
  EXPECT_TRUE(p.shutDown(1));
}

// Before the listener's next client is taken, a connection must have waited
// past its grace: a client between kept-alive requests or sending its
// header is not cut off at once, one that has sent nothing since its accept
// soon is. Each slot's time lies between the ticks read around the call
// that set it.
TEST(ConnectionSlotsTest, RoomIsMadeOnlyFromConnectionsPastTheirGrace) {
  using vym::runtime::msToTicks;
  using vym::runtime::tickCount;
  // The graces as the server promises them, not as the constants say.
  const int64_t fresh = msToTicks(100);
  const int64_t kept = msToTicks(1000);
  struct Case {
    const char *what;
    int64_t grace;
    void (*settle)(ConnectionSlots &, ConnectionSlots::Slot *);
  };
  const Case cases[] = {
      {"sent nothing since its accept", fresh, [](ConnectionSlots &, ConnectionSlots::Slot *) {}},
      {"between kept-alive requests", kept,
       [](ConnectionSlots &s, ConnectionSlots::Slot *slot) {
         s.markBusy(slot);
         s.markServing(slot);
         s.markIdle(slot);
       }},
      {"sending its header", kept, [](ConnectionSlots &s, ConnectionSlots::Slot *slot) { s.markBusy(slot); }},
  };
  for (const Case &c : cases) {
    ConnectionSlots slots;
    Pairs p;
    ASSERT_EQ(p.add(), 0);
    int64_t before = tickCount();
    ConnectionSlots::Slot *slot = slots.admit(p.server[0], 1);
    ASSERT_NE(slot, nullptr);
    c.settle(slots, slot);
    int64_t after = tickCount();
    EXPECT_FALSE(slots.makeRoom(1, before + c.grace - 1)) << c.what;
    EXPECT_FALSE(p.shutDown(0)) << c.what;
    EXPECT_TRUE(slots.roomWanted()) << c.what;
    EXPECT_TRUE(slots.makeRoom(1, after + c.grace)) << c.what;
    EXPECT_TRUE(p.shutDown(0)) << c.what;
    EXPECT_FALSE(slots.roomWanted()) << c.what;
    EXPECT_EQ(slots.active(), 0) << c.what;
  }
}

// A served connection never gives way, however long it takes; the client
// that found no room learns of the slot given back through freedFd().
TEST(ConnectionSlotsTest, AGivenBackSlotWakesTheClientThatFoundNoRoom) {
  ConnectionSlots slots;
  Pairs p;
  ASSERT_EQ(p.add(), 0);
  ConnectionSlots::Slot *slot = slots.admit(p.server[0], 1);
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slots.markBusy(slot));
  ASSERT_TRUE(slots.markServing(slot));
  struct pollfd freed = {slots.freedFd(), POLLIN, 0};
  EXPECT_EQ(poll(&freed, 1, 0), 0);
  EXPECT_FALSE(slots.makeRoom(1, vym::runtime::tickCount() + 100000));
  EXPECT_FALSE(p.shutDown(0));
  EXPECT_EQ(poll(&freed, 1, 0), 0);
  slots.release(slot);
  EXPECT_EQ(poll(&freed, 1, 0), 1);
  EXPECT_TRUE(slots.makeRoom(1, vym::runtime::tickCount()));
}

} // namespace
