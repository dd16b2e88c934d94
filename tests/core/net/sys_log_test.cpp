/*
 * Checks SysLog, which formats log lines and sends them over UDP. formatLine is pure formatting:
 * priority, time, host, program and numbers. A client sends an "alive" line when it connects,
 * lines for each write and a "stopped" line when it stops, after which it sends nothing. The
 * process-wide client starts only when the settings are valid and is reused after a stop. The
 * fixture sets the product name, detaches the active interface, fixes the clock and receives on a
 * loopback port.
 */
#include "vevevadezi/vym/core/net/sys_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fake_settings.h"
#include "support/fake_wall_clock.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/net_interface.h"

namespace vym::net {
namespace {

// A UDP receiver on a free loopback port.
class Receiver {
public:
  // Port 0 lets the kernel pick. getsockname then reads back the real port, so a test can also
  // bind to a port it knew earlier.
  explicit Receiver(int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(fd_); }
  int port() const { return port_; }
  // The next datagram, "" after 10 s without one (or, with waitMs, sooner).
  std::string next(int waitMs = 10000) {
    // Both a timeout and an error return "".
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1)
      return "";
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SysLogFormat, BuildsTheHeaderOfEveryLine) {
  char line[SysLog::kLineSize];
  // 2023-11-14 22:13:20 UTC; the zone is UTC until one is set.
  int n = SysLog::formatLine(line, 2, 1700000000, "192.0.2.10", "udp", 546, -1, 12345, "hello");
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)),
            "<141>Nov 14 22:13:20 192.0.2.10                udp[ 546]:  0:    123.45| hello");
  // Level 1 gives <133>. A one-digit day is padded with a space, and 5 prints as 0.05.
  n = SysLog::formatLine(line, 1, 1699000000, "192.0.2.10", "storage_slot", 7, 12, 5, "x");
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)),
            "<133>Nov  3 08:26:40 192.0.2.10       storage_slot[   7]: 12:      0.05| x");
}

TEST(SysLogFormat, CutsALongLineTo1023Bytes) {
  char line[SysLog::kLineSize];
  std::string text(3000, 'a');
  int n = SysLog::formatLine(line, 2, 1700000000, "192.0.2.10", "udp", 1, 1, 1, text.c_str());
  // 3000 characters are cut to 1023 bytes, and the last byte is still text.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(line[1022], 'a');
}

class SysLogClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This name appears in the start and stop lines.
    strcpy(config::productInfo().default_name, "vym-box");
    // The client binds its socket to the managed interface; here the server
    // is on loopback.
    savedInterface_ = activeInterface.exchange(nullptr);
  }
  // The active interface is put back so later tests see it unchanged.
  void TearDown() override { activeInterface.store(savedInterface_); }
  NetInterface *savedInterface_ = nullptr;
  FakeWallClock clock_{1700000000};
  Receiver server_;
  // The host field of each header line comes from "ip_addr".
  FakeSettings settings_{{"ip_addr", "192.0.2.10"}};
};

TEST_F(SysLogClientTest, SendsStartLinesAndStopLinesAndNothingAfterTheStop) {
  SysLog client;
  SockAddress server;
  server.initText("127.0.0.1");
  ASSERT_EQ(client.connect(server, server_.port()), 1);
  std::string start = server_.next();
  EXPECT_EQ(start.substr(0, 5), "<133>");
  EXPECT_NE(start.find(" 192.0.2.10                udp[ 546]:"), std::string::npos) << start;
  EXPECT_NE(start.find("| I'm vym-box@192.0.2.10 alive..."), std::string::npos) << start;
  // The datagram carries the text without its terminating NUL.
  EXPECT_EQ(start.find('\0'), std::string::npos);

  std::string text(2000, 'b');
  // write returns the bytes sent, already cut to 1023.
  EXPECT_EQ(client.write(3, "storage_slot", 9, text.c_str()), 1023);
  std::string cut = server_.next();
  EXPECT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut.substr(0, 5), "<141>");
  EXPECT_EQ(client.linesSent(), 2u);

  EXPECT_EQ(client.stop(), 1);
  EXPECT_NE(server_.next().find("| I'm vym-box stopped"), std::string::npos);
  ::testing::internal::CaptureStderr();
  // After stop, write sends nothing, returns 0 and reports the skip on stderr.
  EXPECT_EQ(client.write(2, "unit", 5, "late"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SysLog::write not alive:0 or locked by me, skip unit:5\n");
  // A short wait is enough to show that no datagram follows.
  EXPECT_EQ(server_.next(200), "");
  EXPECT_EQ(client.stop(), 0);
  // The stop line counts too: start, write and stop make three.
  EXPECT_EQ(client.linesSent(), 3u);
}

// A server that was down when the start line went comes back: the refusal of
// that line must not cost the next one.
TEST_F(SysLogClientTest, ARefusalOfAnEarlierLineLosesNoLaterOne) {
  int port;
  {
    // The receiver closes at once, so the start line goes to a port nobody listens on.
    Receiver gone;
    port = gone.port();
  }
  SysLog client;
  SockAddress server;
  server.initText("127.0.0.1");
  ASSERT_EQ(client.connect(server, port), 1);
  // On a connected UDP socket, the kernel may report the refusal of the earlier datagram on a
  // later send. This write must still go out, and linesSent still counts the refused start line.
  Receiver back(port);
  EXPECT_GT(client.write(2, "unit", 1, "after the restart"), 0);
  EXPECT_NE(back.next().find("| after the restart"), std::string::npos);
  EXPECT_EQ(client.linesSent(), 2u);
}

// The process-wide client: nothing while syslog is off; a stopped client
// starts again (a restart from the parameter actions).
TEST_F(SysLogClientTest, StartsOnlyWhenOnAndRestartsAfterAStop) {
  SysLog::Settings s{false, "127.0.0.1", server_.port()};
  EXPECT_EQ(SysLog::start(s), 0);
  EXPECT_EQ(SysLog::client(), nullptr);
  s = {true, "0.0.0.0", server_.port()};
  SysLog::start(s);
  EXPECT_EQ(SysLog::client(), nullptr);
  s.server = "127.0.0.1";
  SysLog::start(s);
  ASSERT_NE(SysLog::client(), nullptr);
  EXPECT_TRUE(SysLog::client()->alive());
  EXPECT_NE(server_.next().find("alive..."), std::string::npos);
  SysLog *first = SysLog::client();
  // A second start while the client is alive keeps the same object.
  SysLog::start(s); // refused while alive
  EXPECT_EQ(SysLog::client(), first);
  EXPECT_EQ(SysLog::stopClient(), 1);
  EXPECT_NE(server_.next().find("stopped"), std::string::npos);
  EXPECT_FALSE(first->alive());
  // After stopClient, start revives the same object; it does not create a new one.
  SysLog::start(s);
  EXPECT_EQ(SysLog::client(), first);
  EXPECT_TRUE(first->alive());
  EXPECT_NE(server_.next().find("alive..."), std::string::npos);
  EXPECT_EQ(SysLog::stopClient(), 1);
}

} // namespace
} // namespace vym::net
