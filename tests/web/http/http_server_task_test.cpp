// "HTTPD" on the loopback interface: plain and TLS clients, a client that
// never completes its handshake, idle clients and the cap on connections.
// Listeners bind to the interface (SO_BINDTODEVICE), which needs root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_peer.h"
#include "support/fake_settings.h"
#include "support/thread_state.h"
#include "support/tls_link.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/tls_session.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/web/http/http_server_task.h"

using namespace vym::web;

namespace {

// A TCP port that was free a moment ago.
int freePort() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin6_port);
  close(fd);
  return port;
}

// A plain client socket connected to 127.0.0.1:port; -1 when refused.
int plainClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct timeval limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string recvUntilClosed(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
    all.append(buf, static_cast<size_t>(n));
  return all;
}

// True when the server closed the socket (recv gives 0, not the time-out).
bool closedByServer(int fd) {
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

class HttpServerTaskTest : public TlsPairsTest {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "binding listeners to an interface needs root";
    TlsPairsTest::SetUp();
    root.write("/romfs/templates/style.css", "b{}\n");
    httpPort = freePort();
    httpsPort = freePort();
    auto *task = new HttpServerTask(httpPort, httpsPort, &lo);
    taskId = task->start(vym::runtime::Task::kDefaultStack);
    ASSERT_GT(taskId, 0);
    for (int i = 0; i < 10000 && !listening(); i++)
      usleep(1000);
    ASSERT_TRUE(listening());
  }
  void TearDown() override {
    if (taskId <= 0)
      return;
    vym::runtime::TaskMessage stop = {0, vym::runtime::MsgStop, 0, 0};
    vym::runtime::TaskRegistry::postById(taskId, &stop);
    EXPECT_TRUE(waitNoConnections());
    // "HTTPD" uses the interface object of this fixture until it is gone.
    vym::runtime::TaskMessage nothing = {0, 0, 0, 0};
    for (int i = 0; i < 10000 && vym::runtime::TaskRegistry::postById(taskId, &nothing) == 0; i++)
      usleep(1000);
    // Connection tasks end on their own (a parked one after its short wait);
    // none may still be ending while the test program exits, or the TLS
    // library's state of its thread is lost.
    EXPECT_TRUE(pollUntil([] { return threadsNamed("HTTP") == 0; }, 5000));
    httpLimits().firstRequestTicks = HttpLimits::kFirstRequestTicks;
    httpLimits().maxConnections = HttpLimits::kMaxConnections;
    vym::net::tlsHandshakeTicks() = vym::net::kTlsHandshakeTicks;
  }
  // A whole exchange, so that no half-accepted probe is left behind.
  bool listening() {
    int fd = plainClient(httpPort);
    if (fd < 0)
      return false;
    bool served =
        send(fd, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL) == 27 && !recvUntilClosed(fd).empty();
    close(fd);
    return served;
  }
  // A GET of the style sheet over TLS; the answer, or "" when the handshake
  // did not complete within 5 s.
  std::string tlsGet() {
    auto client = loopbackClient(httpsPort);
    if (client->establish(500, true) != 1)
      return "";
    const char request[] = "GET /style.css HTTP/1.0\r\n\r\n";
    client->tlsWrite(request, sizeof request - 1, 500);
    std::string all;
    char buf[4096];
    int n;
    while ((n = client->tlsRead(buf, sizeof buf, 500)) > 0)
      all.append(buf, static_cast<size_t>(n));
    return all;
  }
  vym::net::NetInterface lo{"lo"};
  int httpPort = -1;
  int httpsPort = -1;
  int taskId = -1;
};

TEST_F(HttpServerTaskTest, ServesTlsWhileAnotherClientNeverStartsItsHandshake) {
  int silent = plainClient(httpsPort);
  ASSERT_GE(silent, 0);
  std::string answer = tlsGet();
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.size() < 4 ? 0 : answer.size() - 4), "b{}\n");
  close(silent);
}

TEST_F(HttpServerTaskTest, ServesPlainHttpAgainAfterAConfigurationChange) {
  vym::runtime::TaskMessage changed = {0, vym::runtime::MsgConfigChanged, 0, 0};
  vym::runtime::TaskRegistry::postById(taskId, &changed);
  std::string answer;
  // The listeners are closed and reopened: a client may hit the moment
  // between.
  for (int i = 0; i < 50 && answer.empty(); i++) {
    int fd = plainClient(httpPort);
    if (fd >= 0 && send(fd, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL) == 27)
      answer = recvUntilClosed(fd);
    if (fd >= 0)
      close(fd);
    if (answer.empty())
      usleep(10000);
  }
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
}

TEST_F(HttpServerTaskTest, IdleClientIsClosedAfterItsWait) {
  httpLimits().firstRequestTicks = 20;
  int idle = plainClient(httpPort);
  ASSERT_GE(idle, 0);
  EXPECT_TRUE(closedByServer(idle));
  close(idle);
}

// At the cap a new client takes the place of the one idle longest, here one
// that opened the TLS port and never began its handshake.
TEST_F(HttpServerTaskTest, SilentClientsGiveWayToNewOnesAtTheCap) {
  ASSERT_TRUE(waitNoConnections()); // the probes of SetUp
  httpLimits().maxConnections = 2;
  // A client that sends nothing is handed over only after the listener's
  // deferred accept (about a second).
  int silentTls = plainClient(httpsPort);
  ASSERT_TRUE(pollUntil([] { return liveHttpConnections() >= 1; }, 10000));
  int first = plainClient(httpPort);
  ASSERT_TRUE(pollUntil([] { return liveHttpConnections() >= 2; }, 10000));
  ASSERT_EQ(liveHttpConnections(), 2);
  int third = plainClient(httpPort);
  ASSERT_GE(third, 0);
  EXPECT_TRUE(closedByServer(silentTls));
  EXPECT_EQ(send(third, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 27);
  std::string answer = recvUntilClosed(third);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
  EXPECT_EQ(send(first, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 27);
  answer = recvUntilClosed(first);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
  close(silentTls);
  close(first);
  close(third);
}

// A client beyond the cap while every connection serves a request is not
// turned away: it waits in the listen queue and is served once a slot is
// given back.
TEST_F(HttpServerTaskTest, AClientBeyondTheCapWaitsForASlot) {
  ASSERT_TRUE(waitNoConnections()); // the probes of SetUp
  httpLimits().maxConnections = 1;
  int busy = plainClient(httpPort);
  ASSERT_GE(busy, 0);
  const std::string post = "POST /style.css HTTP/1.0\r\nContent-Length: 3\r\n\r\n";
  ASSERT_EQ(send(busy, post.data(), post.size(), MSG_NOSIGNAL), static_cast<ssize_t>(post.size()));
  ConnectionSlots &slots = connectionSlots();
  ASSERT_TRUE(
      pollUntil([&] { return slots.active() == 1 && slots.idle() == 0 && slots.inHeader() == 0; }, 5000));
  int waiting = plainClient(httpPort);
  ASSERT_GE(waiting, 0);
  EXPECT_EQ(send(waiting, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 27);
  ASSERT_TRUE(pollUntil([&] { return slots.roomWanted(); }, 5000));
  EXPECT_EQ(send(busy, "a=1", 3, MSG_NOSIGNAL), 3);
  std::string answer = recvUntilClosed(busy);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
  answer = recvUntilClosed(waiting);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << "the waiting client: " << answer;
  close(busy);
  close(waiting);
}

// Handshakes stopped half-way hold no client's place: at the cap the one
// waiting longest gives way to a new client, on either port.
TEST_F(HttpServerTaskTest, HandshakesUnderWayGiveWayToNewClientsAtTheCap) {
  ASSERT_TRUE(waitNoConnections()); // the probes of SetUp
  httpLimits().maxConnections = 2;
  int first = stalledHandshake(httpsPort);
  int second = stalledHandshake(httpsPort);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  int plain = plainClient(httpPort);
  ASSERT_GE(plain, 0);
  EXPECT_TRUE(drainedToClose(first)) << "the handshake waiting longest gave way";
  std::string answer = tlsGet();
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << "a TLS newcomer is served: " << answer;
  EXPECT_TRUE(drainedToClose(second)) << "the next one gave way to it";
  EXPECT_EQ(send(plain, "GET /style.css HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 27);
  answer = recvUntilClosed(plain);
  EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
  close(first);
  close(second);
  close(plain);
}

// A client that opens the TLS port and sends nothing is dropped at the
// handshake's limit, counted from the accept: no wait for a first request
// comes before it.
TEST_F(HttpServerTaskTest, ASilentTlsClientEndsAtTheHandshakeLimit) {
  vym::net::tlsHandshakeTicks() = 50;
  int silent = plainClient(httpsPort);
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(closedByServer(silent)) << "closed within the 5 s the read waits";
  close(silent);
}

} // namespace

namespace {

using vym::config::productInfo;

// The listeners openListeners asks for: (port, VLAN index) in order.
std::vector<std::pair<int, int>> opened;

vym::net::StreamConnection *recordListener(vym::runtime::Task *, int port, vym::net::NetInterface *,
                                           int vlan) {
  opened.emplace_back(port, vlan);
  return nullptr;
}

struct ListenerSetCase {
  const char *name;
  const char *mgmt, *mgmtAny, *mgmtUntag;
  int count;
  std::vector<int> vlans; // one pair (80 then 443) per index
};

class ListenerSetTest : public ::testing::TestWithParam<ListenerSetCase> {};

TEST_P(ListenerSetTest, PairsFollowTheManagementVlanSettings) {
  const ListenerSetCase &c = GetParam();
  FakeSettings settings{
      {"ip4vlan_mgmt", c.mgmt}, {"ip4vlan_mgmt_any", c.mgmtAny}, {"ip4vlan_mgmt_untag", c.mgmtUntag}};
  vym::config::ProductInfo saved = productInfo();
  productInfo().usb_ports_phy = 3;
  opened.clear();
  auto *task = new HttpServerTask(80, 443, nullptr);
  task->openListener = recordListener;
  task->openListeners();
  EXPECT_EQ(task->listenerCount, c.count);
  std::vector<std::pair<int, int>> expected;
  for (int vlan : c.vlans) {
    expected.emplace_back(80, vlan);
    expected.emplace_back(443, vlan);
  }
  EXPECT_EQ(opened, expected);
  delete task;
  productInfo() = saved;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ListenerSetTest,
    ::testing::Values(ListenerSetCase{"untagged_only", "off", "off", "off", 1, {0}},
                      ListenerSetCase{"management_vlan_only", "on", "off", "off", 5, {4}},
                      ListenerSetCase{"management_vlan_and_untagged", "on", "off", "on", 5, {0, 4}},
                      ListenerSetCase{"port_vlans", "off", "on", "off", 5, {0, 1, 2, 3}},
                      ListenerSetCase{"everything", "on", "on", "on", 5, {0, 1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<ListenerSetCase> &i) { return std::string(i.param.name); });

} // namespace
