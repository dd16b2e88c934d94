// Client tasks end to end over loopback TCP: hello and list, connecting,
// take-over and reconnect, the refusals, the live-client limit, the heartbeat
// and giving devices back when a client goes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "support/usb_server_fixture.h"
#include "vevevadezi/vym/usbsrv/server/access_control.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

using Hooks = StandInUsbTableHooks;

int listedRows(const KivTestClient::Reply &r) {
  return r.payload.empty() ? -1 : r.payload[0];
}

TEST_F(UsbServerTest, HelloSetsTheNonceAndTheListShowsPresentDevices) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("L1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  KivTestClient::Reply r = c->call(27, 5, {}, 0xAABBCC11);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.word0, 0x11u);
  EXPECT_EQ(r.code, 0x101Bu);
  EXPECT_EQ(r.tag, 5u);
  ASSERT_EQ(r.payload.size(), 8u);
  EXPECT_EQ(r.payload[1], 0x6B);
  EXPECT_EQ(r.payload[5], 0x6F);

  r = c->call(29, 6);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x101Du);
  ASSERT_EQ(listedRows(r), 1);
  ASSERT_EQ(r.payload.size(), 3u + 22u);
  EXPECT_EQ(r.payload[3], row);
  EXPECT_EQ(r.payload[4], port);
}

TEST_F(UsbServerTest, AKeyListOfTheWrongLengthEndsTheConnection) {
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> body = {'Q', 'E', 'L', 2};
  body.resize(27, 'x');
  ASSERT_TRUE(c->send(29, 1, body, 0, 27));
  EXPECT_TRUE(c->closedByServer());
}

TEST_F(UsbServerTest, IgnoredCommandsGetNoReplyAndUnknownOnesEndTheConnection) {
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->send(7, 1));
  KivTestClient::Reply r = c->call(16, 2, {1, 2, 3, 4});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1010u);
  EXPECT_EQ(r.tag, 2u);
  EXPECT_EQ(r.payload, (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(c->send(10, 3));
  EXPECT_TRUE(c->closedByServer());
}

TEST_F(UsbServerTest, AHeaderSplitAcrossSegmentsIsServed) {
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->sendRaw({0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(c->quietFor(50));
  ASSERT_TRUE(c->sendRaw({0, 27, 0, 0, 0, 9, 0, 0, 0, 0}));
  KivTestClient::Reply r = c->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x101Bu);
  EXPECT_EQ(r.tag, 9u);
}

// More requests in one write than one round of the client task serves: all
// are answered, in order, though the socket reports nothing for those read
// ahead.
TEST_F(UsbServerTest, ManyRequestsInOneWriteAreAllAnswered) {
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  constexpr uint32_t kRequests = 200;
  std::vector<uint8_t> bytes;
  for (uint32_t tag = 1; tag <= kRequests; ++tag)
    for (uint32_t w : {0u, 27u, tag, 0u})
      KivTestClient::put32(bytes, w);
  ASSERT_TRUE(c->sendRaw(bytes));
  for (uint32_t tag = 1; tag <= kRequests; ++tag) {
    KivTestClient::Reply r = c->reply();
    ASSERT_TRUE(r.ok) << "reply " << tag;
    ASSERT_EQ(r.tag, tag);
  }
}

// A header whose bytes come one by one, each well within the body time-out,
// ends the connection once the header's one limit has passed; it is never
// served.
TEST_F(UsbServerTest, AHeaderTrickledByteByByteEndsTheConnectionAtItsLimit) {
  usbServerTiming().headerTimeoutMs = 500;
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  const std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 27, 0, 0, 0, 9, 0, 0, 0, 0};
  for (uint8_t b : header) {
    if (!c->sendRaw({b}))
      break;
    // Each gap stays far below the 2-second body time-out.
    if (!c->quietFor(150))
      break;
  }
  EXPECT_TRUE(c->closedByServer());
}

TEST_F(UsbServerTest, ConnectTakeOverAndReconnect) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("C1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *first = connectClient();
  KivTestClient *second = connectClient();
  ASSERT_TRUE(first && second);

  KivTestClient::Reply r = first->call(25, 1, connectBody(row, port, "first"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1019u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_IN_USE);
  // The hook runs once the reply is out.
  EXPECT_TRUE(waitUntil([&] { return count(Hooks::Connected, row) == 1; }));

  // The owner connecting again keeps the row and runs no hook.
  r = first->call(25, 2, connectBody(row, port, "first"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(count(Hooks::Connected, row), 1);
  EXPECT_EQ(count(Hooks::Released, row), 0);

  // Another client takes it over; the first hears of it.
  r = second->call(25, 3, connectBody(row, port, "second"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  KivTestClient::Reply lost = first->message();
  ASSERT_TRUE(lost.ok);
  EXPECT_TRUE(lost.message);
  EXPECT_EQ(lost.code, 17u);
  EXPECT_EQ(lost.row, row);
  EXPECT_EQ(lost.port, port);
  EXPECT_TRUE(waitUntil([&] { return count(Hooks::Connected, row) == 2; }));
  EXPECT_EQ(count(Hooks::Released, row), 1);
}

struct RefusalCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> params;
  uint32_t status, error;
};

class ConnectRefusalTest : public UsbServerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused client still takes the device from its holder (connect carries no
// credential, and the holder is told).
TEST_P(ConnectRefusalTest, TheHolderLosesTheDeviceEvenWhenTheNewClientIsRefused) {
  const RefusalCase &c = GetParam();
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("R1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *holder = connectClient();
  KivTestClient *other = connectClient();
  ASSERT_TRUE(holder && other);
  ASSERT_EQ(holder->call(25, 1, connectBody(row, port)).status, 0u);
  for (const auto &p : c.params)
    setParam(p.first + std::to_string(port), p.second);

  KivTestClient::Reply r = other->call(25, 2, connectBody(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error, c.error);
  KivTestClient::Reply lost = holder->message();
  ASSERT_TRUE(lost.ok);
  EXPECT_EQ(lost.code, 17u);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
  EXPECT_EQ(usbDeviceTable().rows[row].fd.load(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ConnectRefusalTest,
    ::testing::Values(
        RefusalCase{"IdList", {{"kiv_accctrl_", "ids"}, {"kiv_vendprodIDs_", "ffff:0000"}}, 5, 14},
        RefusalCase{"TlsRequired", {{"kiv_sec_", "on"}}, 5, 13}),
    caseName<RefusalCase>());

TEST_F(UsbServerTest, ABadRowAndPortPairChangesNoRow) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("B1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  KivTestClient::Reply r = c->call(25, 1, connectBody(row, port + 1));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 19u);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
}

TEST_F(UsbServerTest, AClientThatGoesGivesItsDeviceBackAfterAReset) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("G1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->call(25, 1, connectBody(row, port)).status, 0u);
  int resetsBefore = sim->resets(1, "1.2");
  c->close();
  ASSERT_TRUE(waitForClientTasks(0));
  EXPECT_EQ(sim->resets(1, "1.2"), resetsBefore + 1);
  EXPECT_EQ(count(Hooks::Released, row), 1);
  EXPECT_EQ(count(Hooks::PortOff, row), 0);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
  EXPECT_EQ(usbDeviceTable().rows[row].fd.load(), -1);
  EXPECT_EQ(sim->liveUrbs(), 0);
}

TEST_F(UsbServerTest, AFailedResetPowersThePortOffWhereThePortsSwitch) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("P1"), "1.2", &port);
  ASSERT_GE(row, 0);
  long features = vym::config::settings().intValue("sw_features");
  setParam("sw_features", std::to_string(features | 0x8000));
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->call(25, 1, connectBody(row, port)).status, 0u);
  sim->setResetFails(1, "1.2", true);
  c->close();
  ASSERT_TRUE(waitForClientTasks(0));
  EXPECT_EQ(count(Hooks::PortOff, row), 1);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
}

TEST_F(UsbServerTest, WithFourPortsTheNinthClientIsServedAndTheTenthClosed) {
  std::vector<KivTestClient *> served;
  for (int i = 0; i < 9; ++i) {
    KivTestClient *c = connectClient();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(hello(c, static_cast<uint32_t>(i + 1))) << "client " << i + 1;
    served.push_back(c);
  }
  KivTestClient *tenth = connectClient();
  ASSERT_NE(tenth, nullptr);
  EXPECT_TRUE(tenth->closedByServer());
  EXPECT_TRUE(hello(served.back(), 99));
}

TEST_F(UsbServerTest, TheHeartbeatEndsAnIdleConnection) {
  setParam("kiv_heartbeat", "1");
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(hello(c, 1));
  // Just one second: still served.
  advance(100);
  ASSERT_TRUE(hello(c, 2));
  advance(101);
  EXPECT_TRUE(c->closedByServer());
}

TEST_F(UsbServerTest, HeartbeatZeroKeepsAnIdleConnection) {
  setParam("kiv_heartbeat", "0");
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(hello(c, 1));
  advance(100000);
  EXPECT_TRUE(c->quietFor(100));
  EXPECT_TRUE(hello(c, 2));
}

TEST_F(UsbServerTest, AVanishedDeviceIsRevokedWithMessage17) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("V1"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->call(25, 1, connectBody(row, port)).status, 0u);
  ASSERT_TRUE(sim->unplug(1, "1.2"));
  rescanUsbDevices();
  KivTestClient::Reply lost = c->message();
  ASSERT_TRUE(lost.ok);
  EXPECT_EQ(lost.code, 17u);
  EXPECT_EQ(lost.row, row);
  EXPECT_TRUE(hello(c, 3));
}

} // namespace

namespace {

std::string cryptAnswerFor(const std::string &key, uint32_t n) {
  char out[14];
  EXPECT_EQ(portKeyAnswerCrypt(0, n, out), 0); // port 0 has no key
  const char *alphabet = kKeyAlphabet;
  char salt[3] = {alphabet[(n ^ (n >> 24)) & 63], alphabet[((n >> 16) ^ (n >> 8)) & 63], 0};
  char buf[14];
  return std::string(DES_fcrypt(key.c_str(), salt, buf) + 2, 11);
}

std::vector<uint8_t> cryptKeyList(const std::vector<std::pair<int, std::string>> &entries) {
  std::vector<uint8_t> body = {'Q', 'E', 'L', static_cast<uint8_t>(entries.size())};
  for (const auto &e : entries) {
    body.push_back(static_cast<uint8_t>(e.first));
    body.insert(body.end(), e.second.begin(), e.second.end());
  }
  return body;
}

TEST_F(UsbServerTest, TheListShowsAKeyedPortOnlyForTheRightAnswerToTheHellosNonce) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("K1"), "1.2", &port);
  ASSERT_GE(row, 0);
  setParam("kiv_accctrl_" + std::to_string(port), "key");
  setParam("kiv_keyval_" + std::to_string(port), "sesame");
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(hello(c, 5));
  struct {
    const char *name;
    std::vector<uint8_t> body;
    int listed;
  } cases[] = {
      {"none", {}, 0},
      {"right", cryptKeyList({{port, cryptAnswerFor("sesame", 5)}}), 1},
      {"otherNonce", cryptKeyList({{port, cryptAnswerFor("sesame", 6)}}), 0},
      {"wrongFirst", cryptKeyList({{port, cryptAnswerFor("other", 5)}, {port, cryptAnswerFor("sesame", 5)}}),
       0},
  };
  for (const auto &k : cases) {
    KivTestClient::Reply r = c->call(29, 9, k.body, 0, static_cast<uint32_t>(k.body.size()));
    ASSERT_TRUE(r.ok) << k.name;
    EXPECT_EQ(listedRows(r), k.listed) << k.name;
  }
}

TEST_F(UsbServerTest, AVlanBoundPortIsHiddenFromTheUntaggedNetworkButCanBeConnected) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("VL"), "1.2", &port);
  ASSERT_GE(row, 0);
  setParam("ip4vlan_id_1", "5");
  setParam("kiv_2vlan_" + std::to_string(port), "1");
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  KivTestClient::Reply r = c->call(29, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(listedRows(r), 0);
  r = c->call(25, 2, connectBody(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  // Its tag is not listed either; an unbound port's is.
  int other = port == 1 ? 2 : 1;
  setParam("kiv_tag_" + std::to_string(port), "lab");
  setParam("kiv_tag_" + std::to_string(other), "free");
  r = c->call(22, 4);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.payload, (std::vector<uint8_t>{static_cast<uint8_t>(other), 'f', 'r', 'e', 'e', 0, 0}));
  // A binding to a value above the port count is the untagged network itself.
  setParam("kiv_2vlan_" + std::to_string(port), "21");
  r = c->call(29, 3);
  EXPECT_EQ(listedRows(r), 1);
  r = c->call(22, 5);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.payload.size(), 7u + 5u) << "both tags";
}

} // namespace

namespace {

TEST_F(UsbServerTest, DeviceStatusShowsUseTlsRefusalAndTheIpv4Owner) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("ST"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *owner = connectClient();
  KivTestClient *asker = connectClient();
  std::vector<uint8_t> ref = {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
  KivTestClient::Reply r = asker->call(26, 1, ref);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.payload, (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(owner->call(25, 2, connectBody(row, port)).status, 0u);
  setParam("usb_owner_" + std::to_string(row + 1), "alice (127.0.0.1)");
  setParam("kiv_sec_" + std::to_string(port), "on");
  r = asker->call(26, 3, ref);
  ASSERT_TRUE(r.ok);
  std::vector<uint8_t> expected = {0, 0, 0, 3, 3, 4, 0, 0, 0, 127, 0, 0, 1, 'a', 'l', 'i', 'c', 'e', ' '};
  EXPECT_EQ(r.payload, expected);
  r = asker->call(26, 4, {static_cast<uint8_t>(row), static_cast<uint8_t>(port + 1)});
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 19u);
  EXPECT_TRUE(r.payload.empty());
}

} // namespace

namespace {

// With pre-reset on the port, a connect resets the device before it is
// handed out; a reconnect by the owner does not; without it, neither does.
TEST_F(UsbServerTest, PreResetResetsOnConnectButNotOnReconnect) {
  int port = 0;
  int row = plugRow(makeSimLoopbackDevice("PR"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *k = connectClient();
  int resets = sim->resets(1, "1.2");
  ASSERT_EQ(k->call(25, 1, connectBody(row, port)).status, 0u);
  EXPECT_EQ(sim->resets(1, "1.2"), resets);
  ASSERT_EQ(k->call(6, 2, {static_cast<uint8_t>(row), static_cast<uint8_t>(port)}).status, 0u);
  setParam("kiv_prereset_" + std::to_string(port), "on");
  resets = sim->resets(1, "1.2");
  KivTestClient::Reply r = k->call(25, 3, connectBody(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(sim->resets(1, "1.2"), resets + 1);
  r = k->call(25, 4, connectBody(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(sim->resets(1, "1.2"), resets + 1);
}

} // namespace
