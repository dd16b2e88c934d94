// MailClient::deliver against SMTP servers that never end a reply: one that
// keeps sending after its EHLO reply or inside a multi-line reply, at full
// speed or a byte at a time. The client must give up within one reply's
// limits, long before the server would stop on its own.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mail_client_fixture.h"
#include "scripted_mail_peer.h"
#include "support/case_name.h"

using namespace vym::notify;

namespace {

struct EndlessCase {
  const char *name;
  const char *trigger; // the command after which the server goes on sending
  std::string first;   // sent once in answer to it
  std::string unit;    // then this, again and again
  int pauseMs;         // between two units (0: at full speed)
  // The client's limit for one reply: longer than the server's own cap where
  // only the size limit can end the reply in time.
  int64_t replyTicks;
};

void PrintTo(const EndlessCase &c, std::ostream *os) {
  *os << c.name;
}

// One connection: greets, answers every command with 250, and after the
// trigger sends the case's stream until the client goes away (or, were the
// client never to give up, until its own cap of 256 MB or 20 s).
class EndlessSmtpPeer {
public:
  explicit EndlessSmtpPeer(const EndlessCase &c) : case_(c) {
    listenFd_ = listenOnLoopback(&port_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessSmtpPeer() { finish(); }
  void finish() {
    if (thread_.joinable())
      thread_.join();
    if (listenFd_ >= 0)
      close(listenFd_);
    listenFd_ = -1;
  }
  int port() const { return port_; }
  // The client closed the connection while the stream still ran.
  bool clientLeftFirst() const { return clientLeft_; }
  size_t streamed() const { return streamed_; }

private:
  static constexpr size_t kCapBytes = size_t{256} << 20;
  static constexpr auto kCapTime = std::chrono::seconds(20);

  bool sendAll(int fd, const std::string &s) {
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void stream(int fd) {
    auto end = std::chrono::steady_clock::now() + kCapTime;
    if (!sendAll(fd, case_.first)) {
      clientLeft_ = true;
      return;
    }
    while (streamed_ < kCapBytes && std::chrono::steady_clock::now() < end) {
      if (!sendAll(fd, case_.unit)) {
        clientLeft_ = true;
        return;
      }
      streamed_ += case_.unit.size();
      if (case_.pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(case_.pauseMs));
    }
  }
  void serve() {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0)
      return;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
      return;
    sendAll(fd, "220 ok\r\n");
    std::string pending;
    char buf[1024];
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 20000) <= 0)
        break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      pending.append(buf, static_cast<size_t>(n));
      size_t lf = pending.find("\r\n");
      if (lf == std::string::npos)
        continue;
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 2);
      if (line.compare(0, strlen(case_.trigger), case_.trigger) == 0) {
        stream(fd);
        break;
      }
      sendAll(fd, "250 ok\r\n");
    }
    close(fd);
  }

  EndlessCase case_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> clientLeft_{false};
  std::atomic<size_t> streamed_{0};
};

class SmtpEndlessReplyTest : public MailClientFixture, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(SmtpEndlessReplyTest, TheClientGivesUpWithinOneRepliesLimits) {
  const EndlessCase &c = GetParam();
  EndlessSmtpPeer peer(c);
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", std::to_string(peer.port()));
  client.smtpTimeouts().reply = c.replyTicks;
  // As on the box: what follows the EHLO reply is dropped while it comes
  // within half a second.
  client.smtpTimeouts().ehloDrain = 50;
  EXPECT_EQ(0, client.deliver({"a@b.test"}, "s", "b"));
  peer.finish();
  EXPECT_TRUE(peer.clientLeftFirst()) << peer.streamed() << " bytes streamed";
  EXPECT_NE(kMailNoError, mailStatistics().smtpLastError.load());
}

std::string repeated(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpEndlessReplyTest,
    ::testing::Values(EndlessCase{"data without end after the EHLO reply", "EHLO", "250 ok\r\n",
                                  repeated("250-more of the same\r\n", 200), 0, 3000},
                      EndlessCase{"a byte every 20 ms after the EHLO reply", "EHLO", "250 ok\r\n", "x", 20,
                                  100},
                      EndlessCase{"a multi-line reply without end", "MAIL", "250-sender\r\n",
                                  repeated("250-more of the same\r\n", 200), 0, 3000},
                      EndlessCase{"a multi-line reply a line every 20 ms", "MAIL", "", "250-x\r\n", 20, 100}),
    [](const ::testing::TestParamInfo<EndlessCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

} // namespace
