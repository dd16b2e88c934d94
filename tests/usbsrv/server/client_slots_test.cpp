// A connection before its first whole request: the limit of its first
// header from the accept, the client slots it does not hold, and the bounded
// place of such connections.
#include "support/usb_server_fixture.h"
#include "vevevadezi/vym/usbsrv/server/pending_clients.h"

using namespace vym::usbsrv;

namespace {

// The first header's limit runs from the accept: a connection that sends
// nothing ends at it, and so does one whose header began late, though its
// bytes came well within the limit of a header from its first byte.
TEST_F(UsbServerTest, TheFirstHeaderMustBeCompleteWithinTheLimitFromTheAccept) {
  usbServerTiming().headerTimeoutMs = 600;
  KivTestClient *silent = connectClient();
  KivTestClient *late = connectClient();
  ASSERT_NE(silent, nullptr);
  ASSERT_NE(late, nullptr);
  const std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 27, 0, 0, 0, 9, 0, 0, 0, 0};
  ASSERT_TRUE(late->quietFor(400));
  ASSERT_TRUE(late->sendRaw(std::vector<uint8_t>(header.begin(), header.begin() + 8)));
  late->quietFor(300);
  late->sendRaw(std::vector<uint8_t>(header.begin() + 8, header.end()));
  EXPECT_TRUE(late->closedByServer()) << "served";
  EXPECT_TRUE(silent->closedByServer());
  // A client that sends its request at once is served.
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(hello(c, 1));
}

// Connections that have not sent a whole first request hold no client slot:
// with nine silent ones and nine that trickle a header (each one place of
// the 4-port product's 9), clients are served in every place. Clients never
// give way: once all places are theirs, a pending connection's first request
// ends it, and a newcomer is closed at once.
TEST_F(UsbServerTest, ConnectionsWithoutAWholeFirstRequestHoldNoClientSlot) {
  // None of them reaches its limit during the test.
  usbServerTiming().headerTimeoutMs = 10000;
  std::vector<KivTestClient *> pending;
  for (int i = 0; i < 18; ++i) {
    KivTestClient *p = connectClient();
    ASSERT_NE(p, nullptr);
    if (i % 2 == 1) {
      ASSERT_TRUE(p->sendRaw({0, 0, 0}));
    }
    pending.push_back(p);
  }
  for (int i = 0; i < 9; ++i) {
    KivTestClient *c = connectClient();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(hello(c, static_cast<uint32_t>(i + 1))) << "client " << i + 1;
  }
  KivTestClient::Reply r = pending[0]->call(27, 50);
  EXPECT_FALSE(r.ok) << "answered beyond the client slots";
  EXPECT_TRUE(pending[0]->closedByServer());
  KivTestClient *tenth = connectClient();
  ASSERT_NE(tenth, nullptr);
  EXPECT_TRUE(tenth->closedByServer());
}

// Pending connections have a bounded place: at its bound the one pending
// longest gives way to a newcomer, which is served.
TEST_F(UsbServerTest, AtThePendingBoundTheOldestPendingConnectionGivesWay) {
  usbServerTiming().headerTimeoutMs = 10000;
  std::vector<KivTestClient *> pending;
  for (int i = 0; i < PendingClients::kMaxPending; ++i) {
    pending.push_back(connectClient());
    ASSERT_NE(pending.back(), nullptr) << i;
  }
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(pending[0]->closedByServer()) << "the oldest gave way";
  EXPECT_TRUE(hello(c, 1));
  EXPECT_TRUE(hello(pending[1], 2)) << "the next one stays";
}

} // namespace
