// A connection before its first whole request: the limit of its first
// header from the accept, the client slots it does not hold, and the bounded
// place of such connections with each host's share of it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <sys/socket.h>

#include "support/usb_server_fixture.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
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
// the 4-port product's 9; from hosts of their own), clients are served in
// every place. Clients never give way: once all places are theirs, a pending
// connection's first request ends it, and a newcomer is closed at once.
TEST_F(UsbServerTest, ConnectionsWithoutAWholeFirstRequestHoldNoClientSlot) {
  // None of them reaches its limit during the test.
  usbServerTiming().headerTimeoutMs = 10000;
  std::vector<KivTestClient *> pending;
  for (int i = 0; i < 18; ++i) {
    KivTestClient *p = connectClient(hostAddress(i / PendingClients::kPendingPerAddress).c_str());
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

// Whether the kernel tells how long a TCP socket's peer has been silent (an
// emulator may pass on only the first word of the record).
bool kernelTellsSilence(int fd) {
  struct tcp_info info = {};
  socklen_t len = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
         len >= offsetof(struct tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv;
}

// Pending connections have a bounded place: at its bound the one silent
// longest gives way to a newcomer, which is served. The oldest connection has
// begun its request since, so the next oldest gives way.
TEST_F(UsbServerTest, AtThePendingBoundTheConnectionSilentLongestGivesWay) {
  usbServerTiming().headerTimeoutMs = 10000;
  std::vector<KivTestClient *> pending;
  for (int i = 0; i < PendingClients::kMaxPending; ++i) {
    pending.push_back(connectClient(hostAddress(i / PendingClients::kPendingPerAddress).c_str()));
    ASSERT_NE(pending.back(), nullptr) << i;
  }
  if (!kernelTellsSilence(pending[0]->fd()))
    GTEST_SKIP() << "the kernel gives no TCP_INFO record here (an emulator): no silence to compare";
  // The others' silence grows meanwhile (the kernel counts it in
  // milliseconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 27, 0, 0, 0, 2, 0, 0, 0, 0};
  ASSERT_TRUE(pending[0]->sendRaw(std::vector<uint8_t>(header.begin(), header.begin() + 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(pending[1]->closedByServer()) << "the one silent longest gave way";
  EXPECT_TRUE(hello(c, 1));
  ASSERT_TRUE(pending[0]->sendRaw(std::vector<uint8_t>(header.begin() + 4, header.end())));
  KivTestClient::Reply r = pending[0]->reply();
  EXPECT_TRUE(r.ok && r.code == 0x101B && r.tag == 2) << "the oldest, no longer silent, stays";
  EXPECT_TRUE(hello(pending[2], 3)) << "the next one stays";
}

// One host holds at most its share of the pending places: a newcomer beyond
// it is closed at once, however many places are free, and the host's own
// connections stay. Another host's newcomer is served.
TEST_F(UsbServerTest, OneAddressHoldsAtMostItsShareOfThePendingPlaces) {
  usbServerTiming().headerTimeoutMs = 10000;
  const std::string host = hostAddress(0);
  std::vector<KivTestClient *> pending;
  for (int i = 0; i < PendingClients::kPendingPerAddress; ++i) {
    pending.push_back(connectClient(host.c_str()));
    ASSERT_NE(pending.back(), nullptr) << i;
  }
  vym::runtime::forgetLimitedLinesForTesting();
  ::testing::internal::CaptureStderr();
  KivTestClient *beyond = connectClient(host.c_str());
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(beyond, nullptr);
  EXPECT_TRUE(beyond->closedByServer()) << "a place beyond the host's share";
  EXPECT_NE(
      log.find("share of connections before their first request is taken: closed a new one from " + host),
      std::string::npos)
      << log;
  EXPECT_EQ(pendingUsbClients().pending(), PendingClients::kPendingPerAddress);
  KivTestClient *other = connectClient(hostAddress(1).c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(hello(other, 1));
  for (size_t i = 0; i < pending.size(); ++i)
    EXPECT_TRUE(hello(pending[i], static_cast<uint32_t>(i + 2))) << i;
  // Served, they are pending no longer: the host's next connection is taken.
  KivTestClient *next = connectClient(host.c_str());
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(hello(next, 9));
}

// Who gives way, as a table: the pending connections (oldest first) by host
// and milliseconds of silence, and a newcomer's host.
struct PlaceCase {
  const char *name;
  std::vector<std::pair<uint8_t, uint32_t>> pending; // host, silent ms
  uint8_t newcomer;
  int victim; // -1: none gives way; kRefuseNewcomer
  friend void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.name; }
};

PeerKey hostKey(uint8_t host) {
  PeerKey key = {};
  key[10] = key[11] = 0xff;
  key[12] = 192;
  key[14] = 2;
  key[15] = host;
  return key;
}

// The bound and share of the table: 6 places, 2 per host.
constexpr int kTablePlaces = 6;
constexpr int kTableShare = 2;

class PendingPlaceTable : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PendingPlaceTable, ChoosesWhoGivesWay) {
  const PlaceCase &c = GetParam();
  std::vector<PendingView> pending;
  for (const auto &[host, silent] : c.pending)
    pending.push_back(PendingView{hostKey(host), silent});
  EXPECT_EQ(choosePendingPlace(pending, hostKey(c.newcomer), kTablePlaces, kTableShare), c.victim);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingPlaceTable,
    ::testing::Values(
        PlaceCase{"RoomAndShareLeft", {{1, 900}, {2, 5}}, 3, -1},
        PlaceCase{"TheHostsLastPlace", {{1, 900}, {2, 5}}, 1, -1},
        PlaceCase{"TheHostHoldsItsShare", {{1, 900}, {2, 5}, {1, 3}}, 1, kRefuseNewcomer},
        PlaceCase{"TheShareHoldsAtTheBoundToo",
                  {{1, 9}, {1, 8}, {2, 7}, {2, 6}, {3, 5}, {3, 900}},
                  3,
                  kRefuseNewcomer},
        PlaceCase{"AtTheBoundTheSilentLongestGivesWay",
                  {{1, 40}, {1, 30}, {2, 900}, {2, 20}, {3, 10}, {3, 950}},
                  4,
                  5},
        PlaceCase{"NotTheOldestWhenItSpokeSince", {{1, 2}, {2, 300}, {2, 10}, {3, 5}, {3, 4}, {1, 3}}, 4, 1},
        PlaceCase{"OfEqualSilenceTheOldest", {{1, 70}, {2, 70}, {2, 70}, {3, 70}, {3, 70}, {1, 70}}, 4, 0}),
    caseName<PlaceCase>());

} // namespace
