// Connections against real peers on the loopback interface: the result codes
// of reads and writes when the peer sends, closes, stalls or resets; waits
// that serve the owner's pipe; datagrams at the block limit; UNIX-domain names.
#include "vevevadezi/vym/core/net/connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <regex>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::net;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::text;

namespace {

// CPU time of the calling thread in milliseconds: a wait that spins shows here.
int64_t threadCpuMs() {
  struct rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

SockAddress loopback(uint16_t port) {
  SockAddress a = SockAddress::fromOctets(127, 0, 0, 1);
  a.setPort(port);
  return a;
}

// A listener on 127.0.0.1, a plain client socket as the peer, and the
// connection the listener accepted for it. connect() sets them up; each of
// its waits is bounded and a failure says what failed, so that a test fails
// at once instead of waiting for a peer that never comes. The peer's own
// blocking calls give up after kPeerWaitSeconds.
struct TcpPair {
  static constexpr int64_t kAcceptTicks = 300;
  static constexpr int kPeerWaitSeconds = 5;
  StreamConnection listener{nullptr, nullptr, -1};
  std::unique_ptr<StreamConnection> conn;
  int peer = -1;

  explicit TcpPair(Task *owner = nullptr) { listener.owner = owner; }
  ::testing::AssertionResult connect() {
    if (!listener.open(AF_INET, SOCK_STREAM, 0) || !listener.bindLocal(0, true, -1) ||
        !listener.setNonBlocking() || !listener.listen(8))
      return ::testing::AssertionFailure() << "no listener: " << strerror(errno);
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct timeval limit = {kPeerWaitSeconds, 0};
    if (peer < 0 || setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
      return ::testing::AssertionFailure() << "no peer socket: " << strerror(errno);
    SockAddress to = loopback(listener.local.port());
    if (::connect(peer, to.sockaddrPtr(), to.sockaddrLength()) != 0)
      return ::testing::AssertionFailure() << "the peer could not connect to " << to.text() << " port "
                                           << listener.local.port() << ": " << strerror(errno);
    int err = 0;
    if (listener.waitReadable(kAcceptTicks, &err, true) != 1)
      return ::testing::AssertionFailure()
             << "nothing to accept on port " << listener.local.port() << " (wait result " << err << ")";
    conn.reset(listener.accept(false));
    if (conn == nullptr)
      return ::testing::AssertionFailure() << "accept failed: " << strerror(errno);
    return ::testing::AssertionSuccess();
  }
  ~TcpPair() {
    if (peer >= 0)
      ::close(peer);
  }
  // The peer ends with a reset instead of an orderly close.
  void resetPeer() {
    struct linger hard = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    peer = -1;
  }
  // Small socket buffers, so that a peer that stops reading fills them soon.
  // A tiny receive window also makes draining slow: peerToo only where the
  // peer never drains.
  void shrinkBuffers(bool peerToo = true) {
    int size = 4096;
    setsockopt(conn->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (peerToo)
      setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
};

TEST(StreamConnection, AcceptedConnectionsAreNonBlocking) {
  TcpPair pair;
  ASSERT_TRUE(pair.connect());
  EXPECT_TRUE(fcntl(pair.conn->fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(pair.conn->state, Connection::kConnected);
  EXPECT_EQ(pair.conn->family, AF_INET);
  EXPECT_EQ(pair.conn->peer.ipv4Word(), htonl(INADDR_LOOPBACK));
}

TEST(StreamConnection, ReadResultCodesAgainstThePeer) {
  struct Case {
    const char *what;
    void (*peerDoes)(TcpPair &);
    int64_t ticks;
    int result;
    int error;
  };
  const Case cases[] = {
      {"sends", [](TcpPair &p) { ASSERT_EQ(::send(p.peer, "abc", 3, 0), 3); }, 100, 3, 0},
      {"sends nothing, no wait", [](TcpPair &) {}, 0, 0, 0},
      {"closes",
       [](TcpPair &p) {
         ::close(p.peer);
         p.peer = -1;
       },
       100, kConnClosed, 0},
      {"stalls", [](TcpPair &) {}, 30, kConnTimeout, Connection::kErrorTimeout},
      {"resets", [](TcpPair &p) { p.resetPeer(); }, 100, kConnBroken, Connection::kErrorBroken},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    c.peerDoes(pair);
    ByteBuffer buffer;
    int64_t start = steadyMs();
    EXPECT_EQ(pair.conn->read(buffer, c.ticks, true), c.result);
    EXPECT_EQ(pair.conn->error, c.error);
    if (c.result > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), buffer.length), "abc");
    } else {
      EXPECT_EQ(buffer.base, nullptr); // released
    }
    if (c.result == kConnTimeout) {
      EXPECT_GE(steadyMs() - start, 290);
    }
    if (c.ticks == 0) {
      EXPECT_LT(steadyMs() - start, 1000);
    }
  }
}

TEST(StreamConnection, ReadIntoAViewStopsAtItsSize) {
  TcpPair pair;
  ASSERT_TRUE(pair.connect());
  ASSERT_EQ(::send(pair.peer, "0123456789", 10, 0), 10);
  char small[4];
  EXPECT_EQ(pair.conn->readInto(small, sizeof small, 100), 4);
  EXPECT_EQ(memcmp(small, "0123", 4), 0);
  char rest[16];
  EXPECT_EQ(pair.conn->readInto(rest, sizeof rest, 100), 6);
}

TEST(StreamConnection, WriteAllAgainstAPeerThatStopsReading) {
  // Far more than the shrunk socket buffers hold.
  std::vector<char> data(256 << 10, 'x');
  int len = static_cast<int>(data.size());

  {
    SCOPED_TRACE("once: the bytes the socket took");
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    pair.shrinkBuffers();
    int sent = pair.conn->writeAll(data.data(), len, 0, true);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, len);
    EXPECT_EQ(pair.conn->bytesSent, static_cast<uint32_t>(sent));
  }
  {
    SCOPED_TRACE("a time-out: -1 after it, without spinning");
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    pair.shrinkBuffers();
    int64_t start = steadyMs();
    int64_t cpu = threadCpuMs();
    EXPECT_EQ(pair.conn->writeAll(data.data(), len, 30, false), kConnFailed);
    EXPECT_GE(steadyMs() - start, 290);
    EXPECT_LT(threadCpuMs() - cpu, 150);
  }
  {
    SCOPED_TRACE("time-out 0: waits until the peer drains, without spinning");
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    pair.shrinkBuffers(false);
    int peer = pair.peer;
    std::thread drain([peer, len] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::vector<char> sink(65536);
      int total = 0;
      while (total < len) {
        ssize_t n = recv(peer, sink.data(), sink.size(), 0);
        if (n <= 0)
          break;
        total += static_cast<int>(n);
      }
    });
    int64_t cpu = threadCpuMs();
    EXPECT_EQ(pair.conn->writeAll(data.data(), len, 0, false), len);
    EXPECT_LT(threadCpuMs() - cpu, 300);
    drain.join();
  }
  {
    SCOPED_TRACE("a peer that reset: broken");
    TcpPair pair;
    ASSERT_TRUE(pair.connect());
    pair.resetPeer();
    // The reset may take a moment to reach the socket; the first write can
    // still be taken. A later one reports it.
    int result = pair.conn->writeAll(data.data(), 100, 10, false);
    if (result == 100)
      result = pair.conn->writeAll(data.data(), 100, 10, false);
    EXPECT_EQ(result, kConnBroken);
    EXPECT_EQ(pair.conn->error, Connection::kErrorBroken);
  }
}

TEST(StreamConnection, SendFileSendsEveryPiece) {
  TempRoot root;
  std::string content;
  for (int i = 0; i < 2 * StreamConnection::kFilePiece + 100; ++i)
    content.push_back(static_cast<char>('a' + i % 26));
  root.write("/file.bin", content);
  int file = open(root.host("/file.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  TcpPair pair;
  ASSERT_TRUE(pair.connect());
  EXPECT_EQ(pair.conn->sendFile(file), 1);
  close(file);
  std::string got;
  char chunk[8192];
  while (got.size() < content.size()) {
    ssize_t n = recv(pair.peer, chunk, sizeof chunk, 0);
    ASSERT_GT(n, 0);
    got.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, content);
}

// The owner's side of the waits: a task that waits on a silent connection
// while the test posts to it.
struct WaitOutcome {
  int result = 99;
  int err = 0;
  int64_t elapsedMs = 0;
};

TEST(ConnectionWait, MessagesBetweenDoNotRestartTheTimeOut) {
  auto probe = std::make_shared<TaskProbe>();
  auto outcome = std::make_shared<WaitOutcome>();
  auto *task = new LambdaTask(
      "Waiter", probe,
      [outcome](LambdaTask &self) {
        TcpPair pair(&self);
        ASSERT_TRUE(pair.connect());
        pair.conn->owner = &self;
        self.probe->setResult(1); // waiting now
        int64_t start = steadyMs();
        outcome->result = pair.conn->waitReadable(50, &outcome->err, true);
        outcome->elapsedMs = steadyMs() - start;
        self.probe->setResult(2);
      },
      [](uint32_t) { return 0u; }); // every message consumed
  ASSERT_GT(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(probe->waitFor([&] { return probe->result >= 1 || probe->finished; }));
  ASSERT_EQ(probe->result, 1) << "the task ended before its wait";
  int id = task->taskId();
  // Messages keep coming for longer than the time-out.
  auto waitEnded = [&] {
    std::lock_guard<std::mutex> guard(probe->lock);
    return probe->result == 2;
  };
  // Three seconds of messages: a wait that each message restarted would end
  // only after them.
  for (int i = 0; i < 30 && !waitEnded(); ++i) {
    TaskMessage m = {0, 0x1, 0, 0};
    TaskRegistry::postById(id, &m);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(probe->waitFor([&] { return probe->result == 2; }));
  EXPECT_EQ(outcome->result, 0);
  EXPECT_EQ(outcome->err, kConnTimeout);
  EXPECT_GE(outcome->elapsedMs, 480);
  EXPECT_LT(outcome->elapsedMs, 2500);
  ASSERT_TRUE(probe->waitFinished());
  EXPECT_FALSE(probe->handled.empty());
}

TEST(ConnectionWait, AConfigurationChangeNobodyConsumedEndsARead) {
  auto probe = std::make_shared<TaskProbe>();
  auto outcome = std::make_shared<WaitOutcome>();
  auto *task = new LambdaTask(
      "Reader", probe,
      [outcome](LambdaTask &self) {
        TcpPair pair(&self);
        ASSERT_TRUE(pair.connect());
        pair.conn->owner = &self;
        self.probe->setResult(1);
        ByteBuffer buffer;
        int64_t start = steadyMs();
        outcome->result = pair.conn->read(buffer, 1000, true);
        outcome->elapsedMs = steadyMs() - start;
        self.probe->setResult(2);
      },
      [](uint32_t code) { return code; }); // nothing consumed
  ASSERT_GT(task->start(Task::kDefaultStack), 0);
  ASSERT_TRUE(probe->waitFor([&] { return probe->result >= 1 || probe->finished; }));
  ASSERT_EQ(probe->result, 1) << "the task ended before its wait";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TaskMessage changed = {0, MsgConfigChanged, 0, 0};
  TaskRegistry::postById(task->taskId(), &changed);
  ASSERT_TRUE(probe->waitFor([&] { return probe->result == 2; }, 15000));
  EXPECT_EQ(outcome->result, 0);
  EXPECT_LT(outcome->elapsedMs, 5000); // long before its 10 s
  ASSERT_TRUE(probe->waitFinished());
}

TEST(ConnectionWait, WithoutSocketTheWaitReportsIt) {
  Connection c(nullptr, nullptr, -1);
  int err = 0;
  EXPECT_EQ(c.waitReadable(10, &err, true), 0);
  EXPECT_EQ(err, kConnNoSocket);
  StreamConnection s(nullptr, nullptr, -1);
  ByteBuffer b;
  EXPECT_EQ(s.read(b, 10, true), kConnNoSocket);
  EXPECT_EQ(s.send("x", 1, false), kConnNoSocket);
}

TEST(Connection, ConnectOutcomes) {
  StreamConnection listener(nullptr, nullptr, -1);
  ASSERT_TRUE(listener.open(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listener.bindLocal(0, true, -1));
  ASSERT_TRUE(listener.listen(8));
  uint16_t port = listener.local.port();

  Connection client(nullptr, nullptr, -1);
  ASSERT_TRUE(client.open(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(client.setNonBlocking());
  client.peer = loopback(port);
  EXPECT_EQ(client.connect(100), 1);
  EXPECT_EQ(client.state, Connection::kConnected);
  // Connecting a connected socket again, without limit, ends at once.
  int64_t cpu = threadCpuMs();
  EXPECT_EQ(client.connect(0), 1);
  EXPECT_LT(threadCpuMs() - cpu, 100);

  // Nobody listens: refused, reported as not connected.
  listener.close();
  Connection refused(nullptr, nullptr, -1);
  ASSERT_TRUE(refused.open(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(refused.setNonBlocking());
  refused.peer = loopback(port);
  EXPECT_EQ(refused.connect(100), 0);
  EXPECT_NE(refused.state, Connection::kConnected);
}

TEST(Connection, DatagramsUpToTheBlockAreReceivedTheFullBlockIsDropped) {
  Connection receiver(nullptr, nullptr, -1);
  ASSERT_TRUE(receiver.open(AF_INET, SOCK_DGRAM, 0));
  ASSERT_TRUE(receiver.bindLocal(0, true, -1));
  SockAddress to = loopback(receiver.local.port());
  int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<char> data(Connection::kDatagramBlock, 'd');

  ByteBuffer buffer;
  ASSERT_EQ(sendto(sender, data.data(), 3999, 0, to.sockaddrPtr(), to.sockaddrLength()), 3999);
  EXPECT_EQ(receiver.receiveDatagram(buffer, 100), 3999);
  EXPECT_EQ(buffer.length, 3999);
  EXPECT_EQ(receiver.peer.ipv4Word(), htonl(INADDR_LOOPBACK));
  uint8_t *block = buffer.base;

  ASSERT_EQ(sendto(sender, data.data(), 100, 0, to.sockaddrPtr(), to.sockaddrLength()), 100);
  EXPECT_EQ(receiver.receiveDatagram(buffer, 100), 100);
  // 3999 bytes of the block were in use, too little room was left: a new block.
  EXPECT_NE(buffer.base, nullptr);
  uint8_t *second = buffer.base;
  ASSERT_EQ(sendto(sender, data.data(), 100, 0, to.sockaddrPtr(), to.sockaddrLength()), 100);
  EXPECT_EQ(receiver.receiveDatagram(buffer, 100), 100);
  EXPECT_EQ(buffer.base, second); // enough room: the block is reused
  (void)block;

  ASSERT_EQ(sendto(sender, data.data(), 4000, 0, to.sockaddrPtr(), to.sockaddrLength()), 4000);
  EXPECT_EQ(receiver.receiveDatagram(buffer, 100), kConnFailed);
  EXPECT_EQ(buffer.base, nullptr);

  // Nothing comes: the wait fails.
  EXPECT_EQ(receiver.receiveDatagram(buffer, 5), kConnFailed);
  close(sender);
}

TEST(Connection, UnconnectedSendsGoToIPv4PeersOnly) {
  Connection receiver(nullptr, nullptr, -1);
  ASSERT_TRUE(receiver.open(AF_INET, SOCK_DGRAM, 0));
  ASSERT_TRUE(receiver.bindLocal(0, true, -1));
  Connection sender(nullptr, nullptr, -1);
  ASSERT_TRUE(sender.open(AF_INET, SOCK_DGRAM, 0));
  sender.peer = loopback(receiver.local.port());
  EXPECT_EQ(sender.send("hello", 5, false), 5);
  ByteBuffer buffer;
  EXPECT_EQ(receiver.receiveDatagram(buffer, 100), 5);
  sender.peer.initText("2001:db8::1");
  EXPECT_EQ(sender.send("hello", 5, false), -EAFNOSUPPORT);
}

TEST(Connection, UnixDatagramNamesAreRemovedAndStaleOnesReplaced) {
  TempRoot root;
  root.makeDir("/var");
  {
    Connection c(nullptr, nullptr, -1);
    ASSERT_TRUE(c.openUnixDatagram(nullptr));
    char expected[64];
    // The name is "/var/unixsock_<pid>-<n>"; find it in the directory.
    struct stat st;
    snprintf(expected, sizeof expected, "/var/unixsock_%d-", static_cast<int>(getpid()));
    std::string found;
    for (int n = 1; n < 1000 && found.empty(); ++n) {
      std::string name = root.host(expected) + std::to_string(n);
      if (stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        found = name;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(c.close(), 1);
    EXPECT_NE(access(found.c_str(), F_OK), 0) << "closing removes the socket's own name";
  }
  {
    // A socket file left behind by a socket that is gone.
    std::string stale = root.host("/var/stale.sock");
    int old = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(old, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    close(old);
    Connection c(nullptr, nullptr, -1);
    EXPECT_EQ(c.openUnixDatagram("/var/stale.sock"), 1);
    // Connecting to a name nobody serves removes it as stale.
    Connection client(nullptr, nullptr, -1);
    ASSERT_TRUE(client.open(AF_UNIX, SOCK_DGRAM, 0));
    c.close();
    std::string leftover = root.host("/var/left.sock");
    int other = socket(AF_UNIX, SOCK_DGRAM, 0);
    snprintf(address.sun_path, sizeof address.sun_path, "%s", leftover.c_str());
    ASSERT_EQ(bind(other, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    close(other);
    EXPECT_EQ(client.connectUnix("/var/left.sock"), 0);
    EXPECT_NE(access(leftover.c_str(), F_OK), 0);
  }
  {
    Connection c(nullptr, nullptr, -1);
    std::string longName = "/var/" + std::string(120, 'n');
    EXPECT_EQ(c.openUnixDatagram(longName.c_str()), 0);
    EXPECT_EQ(c.fd, -1);
  }
}

TEST(Connection, InterfaceIndexOfAMissingInterfaceIsZero) {
  NetInterface missing("nosuch0");
  Connection c(nullptr, &missing, -1);
  EXPECT_EQ(c.interfaceIndex(), 0);
  NetInterface loopbackIface("lo");
  Connection l(nullptr, &loopbackIface, -1);
  EXPECT_GT(l.interfaceIndex(), 0);
  Connection none(nullptr, nullptr, -1);
  EXPECT_EQ(none.interfaceIndex(), 0);
}

} // namespace

namespace {

int64_t fixedTicks() {
  return 5000000;
}

// The TCP option setters report a descriptor above 256, and a crowd of
// accepted connections up there would add a line each: the report goes
// through the log limit, while every call still sets its option.
TEST(Connection, DescriptorReportsOfTheOptionSettersStayWithinTheLogLimit) {
  int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcp, 0);
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GT(files.rlim_cur, 400u);
  constexpr int kHigh = 300;
  ASSERT_EQ(dup3(tcp, kHigh, O_CLOEXEC), kHigh);
  ::close(tcp);
  forgetLimitedLinesForTesting();
  resetTickClockForTesting(nullptr, fixedTicks);
  Connection c(nullptr, nullptr, -1);
  c.fd = kHigh;
  ::testing::internal::CaptureStderr();
  int set = 0;
  for (int i = 0; i < 500; ++i)
    set += c.set_nagleon() + c.set_maxseg(1200);
  std::string flood = ::testing::internal::GetCapturedStderr();
  resetTickClockForTesting(nullptr, nullptr);
  forgetLimitedLinesForTesting();
  EXPECT_EQ(set, 1000);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(kHigh, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_EQ(on, 1);
  // One line of each shape (the descriptor's number does not count).
  EXPECT_TRUE(std::regex_match(
      flood, std::regex("connection set_nagleon [0-9]+ fd:300!!\nconnection set_maxseg [0-9]+ fd:300!!\n")))
      << flood.substr(0, 400);
}

} // namespace
