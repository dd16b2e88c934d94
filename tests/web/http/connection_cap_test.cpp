// Connection tasks at the cap on client sockets: clients that send nothing
// cannot lock others out, and a request that has begun is always answered.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "http_peer.h"
#include "support/temp_root.h"

using namespace vym::web;

namespace {

const std::string kGet10 = "GET /style.css HTTP/1.0\r\n\r\n";
const std::string kKeptGet = "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

// True when the server closed the peer's socket (its end, not the time-out).
bool closedByServer(HttpPeer &peer) {
  char c;
  return recv(peer.fd, &c, 1, 0) == 0;
}

bool served(const std::string &answer) {
  return answer.find("HTTP/1.1 200 OK\r\n") == 0 && answer.size() > 4 &&
         answer.compare(answer.size() - 4, 4, "b{}\n") == 0;
}

// Waits (at most 2 s) until that many connections are counted by what
// (ConnectionSlots::idle, ::inHeader).
bool waitCount(int (ConnectionSlots::*what)(), int count) {
  for (int i = 0; i < 2000; i++) {
    if ((connectionSlots().*what)() == count)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until that many connections wait for a request.
bool waitIdle(int count) {
  return waitCount(&ConnectionSlots::idle, count);
}

class ConnectionCapTest : public ::testing::Test {
protected:
  void SetUp() override {
    root.write("/romfs/templates/style.css", "b{}\n");
    httpLimits().maxConnections = 2;
  }
  void TearDown() override {
    peers.clear();
    EXPECT_TRUE(waitNoConnections());
    httpLimits().maxConnections = HttpLimits::kMaxConnections;
  }
  // A new client; null when the server refused it.
  HttpPeer *connect() {
    peers.push_back(std::make_unique<HttpPeer>());
    return peers.back()->start() ? peers.back().get() : nullptr;
  }
  // With both clients still sending their header: a third takes the first's
  // place, and the second is served once its header ends.
  void expectOldestHeaderGivesWay(HttpPeer &first, HttpPeer &second) {
    HttpPeer *third = connect();
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(closedByServer(first));
    ASSERT_TRUE(third->send(kGet10));
    EXPECT_TRUE(served(third->readToEnd()));
    ASSERT_TRUE(second.send("\r\n"));
    EXPECT_TRUE(served(second.readToEnd()));
  }
  TempRoot root;
  std::vector<std::unique_ptr<HttpPeer>> peers;
};

TEST_F(ConnectionCapTest, SilentClientsGiveWayOldestFirst) {
  HttpPeer *first = connect();
  HttpPeer *second = connect();
  ASSERT_TRUE(first && second);
  HttpPeer *third = connect();
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(closedByServer(*first));
  EXPECT_LE(connectionSlots().active(), 2);
  ASSERT_TRUE(third->send(kGet10));
  EXPECT_TRUE(served(third->readToEnd()));
  ASSERT_TRUE(second->send(kGet10));
  EXPECT_TRUE(served(second->readToEnd()));
}

// A kept-alive socket between requests is idle from the end of its last
// answer: one that connected later but never sent anything has waited longer.
TEST_F(ConnectionCapTest, KeptAliveSocketIsIdleFromItsLastAnswer) {
  HttpPeer *kept = connect();
  HttpPeer *silent = connect();
  ASSERT_TRUE(kept && silent);
  ASSERT_TRUE(kept->send(kKeptGet));
  ASSERT_TRUE(served(kept->readAnswer()));
  ASSERT_TRUE(waitIdle(2));
  HttpPeer *late = connect();
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(closedByServer(*silent));
  ASSERT_TRUE(kept->send(kGet10));
  EXPECT_TRUE(served(kept->readToEnd()));
}

// Waits (at most 2 s) until no connection waits for a request or reads a
// header.
bool waitAllServed() {
  for (int i = 0; i < 2000; i++) {
    if (connectionSlots().idle() == 0 && connectionSlots().inHeader() == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Clients that trickle their headers give way like silent ones, the one
// that began first going first: they cannot shut everybody else out.
TEST_F(ConnectionCapTest, ClientsStillSendingTheirHeaderGiveWayOldestFirst) {
  HttpPeer *first = connect();
  HttpPeer *second = connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->send("GET /style.css HTTP/1.0\r\n"));
  ASSERT_TRUE(waitIdle(1));
  ASSERT_TRUE(second->send("GET /style.css HTTP/1.0\r\n"));
  ASSERT_TRUE(waitIdle(0));
  expectOldestHeaderGivesWay(*first, *second);
}

// A pipelined request whose header is still coming, read from bytes that
// came with the request before, gives way like one read from the socket.
TEST_F(ConnectionCapTest, PipelinedHeaderStillComingGivesWayAtTheCap) {
  HttpPeer *first = connect();
  HttpPeer *second = connect();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->send(kKeptGet + "GET /style.css HTTP/1.0\r\n"));
  ASSERT_TRUE(served(first->readAnswer()));
  // The first has begun reading its pipelined header before the second.
  ASSERT_TRUE(waitCount(&ConnectionSlots::inHeader, 1));
  ASSERT_TRUE(waitIdle(1));
  ASSERT_TRUE(second->send("GET /style.css HTTP/1.0\r\n"));
  ASSERT_TRUE(waitIdle(0));
  EXPECT_EQ(connectionSlots().inHeader(), 2);
  expectOldestHeaderGivesWay(*first, *second);
}

// A request whose header is complete is answered whatever arrives.
TEST_F(ConnectionCapTest, RequestsUnderWayAreNeverCutOff) {
  HttpPeer *first = connect();
  HttpPeer *second = connect();
  ASSERT_TRUE(first && second);
  // Each sends its header; the body follows later.
  const std::string post = "POST /style.css HTTP/1.0\r\nContent-Length: 3\r\n\r\n";
  ASSERT_TRUE(first->send(post));
  ASSERT_TRUE(second->send(post));
  ASSERT_TRUE(waitAllServed());
  HttpPeer *third = connect();
  EXPECT_EQ(third, nullptr);
  EXPECT_TRUE(closedByServer(*peers.back()));
  for (HttpPeer *p : {first, second}) {
    ASSERT_TRUE(p->send("a=1"));
    EXPECT_TRUE(served(p->readToEnd()));
  }
}

// The whole header has one deadline: bytes that keep trickling in do not
// extend it.
TEST_F(ConnectionCapTest, HeaderTrickledByteByByteEndsAtItsDeadline) {
  httpLimits().firstRequestTicks = 30;
  HttpPeer *peer = connect();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->send("GET /style.css HTTP/1.0\r\n"));
  bool closed = false;
  char c;
  for (int i = 0; i < 1000 && !closed; i++) {
    closed = !peer->send("X") || recv(peer->fd, &c, 1, MSG_DONTWAIT) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  httpLimits().firstRequestTicks = HttpLimits::kFirstRequestTicks;
  EXPECT_TRUE(closed);
}

} // namespace
