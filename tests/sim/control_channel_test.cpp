#include "vevevadezi/sim/control_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;
using namespace vym::sim;

namespace {

// A box root in a fresh temporary directory, marked as simulated or not.
class SimRoot {
public:
  explicit SimRoot(bool simulated) {
    char pattern[] = "/tmp/simctl-XXXXXX";
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir = made ? made : "";
    mkdir((dir + "/sim").c_str(), 0700);
    if (simulated) {
      int fd = open((dir + "/sim/box").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_GE(fd, 0);
      close(fd);
    }
    setFileSystemRoot(dir);
  }
  ~SimRoot() {
    setFileSystemRoot("");
    unlink((dir + "/sim/box").c_str());
    unlink((dir + "/sim/control.sock").c_str());
    rmdir((dir + "/sim").c_str());
    rmdir(dir.c_str());
  }
  std::string socketPath() const { return dir + "/sim/control.sock"; }

private:
  std::string dir;
};

int connectTo(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until `lines` line feeds arrived, the peer closed, or 5 s passed.
std::string readLines(int fd, int lines) {
  std::string text;
  for (;;) {
    int seen = 0;
    for (char c : text)
      seen += c == '\n';
    if (seen >= lines)
      return text;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
      return text + "<timeout>";
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Sends the text and returns what comes back until the server closes the
// connection after our half-close.
std::string exchange(const std::string &path, const std::string &text) {
  int fd = connectTo(path);
  if (fd < 0)
    return "<no connection>";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  shutdown(fd, SHUT_WR);
  std::string answer = readLines(fd, 1 << 20);
  close(fd);
  return answer;
}

std::string echoArgs(const std::string &args) {
  return "args<" + args + ">";
}
std::string twoLines(const std::string &) {
  return "first\nsecond";
}

class ControlChannelTest : public ::testing::Test {
protected:
  void TearDown() override { stopSimControlChannel(); }
};

TEST_F(ControlChannelTest, AnswersEveryCommandLineInOrder) {
  static bool registered = registerSimCommand("echo-args", echoArgs);
  ASSERT_TRUE(registered);
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());

  struct Case {
    const char *sent;
    const char *answered;
  };
  const Case cases[] = {
      {"ping\n", "pong\n"},
      {"ping\r\n", "pong\n"},
      {"  ping  \n", "pong\n"},
      {"\n\nping\n", "pong\n"},               // empty lines get no answer
      {"ping", "pong\n"},                     // last line without line feed
      {"ping\nping\n", "pong\npong\n"},       // several commands in one write
      {"echo-args  a  b \n", "args<a  b>\n"}, // blanks between the words go
      {"echo-args\n", "args<>\n"},
      {"nosuch 1\n", "error: unknown command \"nosuch\"\n"},
      {"PING\n", "error: unknown command \"PING\"\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(exchange(root.socketPath(), c.sent), c.answered) << "sent: " << c.sent;
}

TEST_F(ControlChannelTest, KeepsOneAnswerPerLine) {
  static bool registered = registerSimCommand("two-lines", twoLines);
  ASSERT_TRUE(registered);
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());
  EXPECT_EQ(exchange(root.socketPath(), "two-lines\nping\n"), "first second\npong\n");
}

TEST_F(ControlChannelTest, RefusesBadRegistrations) {
  EXPECT_FALSE(registerSimCommand("ping", echoArgs));
  EXPECT_FALSE(registerSimCommand("", echoArgs));
  EXPECT_FALSE(registerSimCommand("two words", echoArgs));
  EXPECT_FALSE(registerSimCommand("null-handler", nullptr));
  ASSERT_TRUE(registerSimCommand("taken-once", echoArgs));
  EXPECT_FALSE(registerSimCommand("taken-once", echoArgs));
}

TEST_F(ControlChannelTest, DropsOverlongLineAndServesOthers) {
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());
  int slow = connectTo(root.socketPath());
  ASSERT_GE(slow, 0);
  std::string flood(5000, 'x');
  ASSERT_EQ(write(slow, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  EXPECT_EQ(readLines(slow, 1 << 20), "error: line too long\n");
  close(slow);
  EXPECT_EQ(exchange(root.socketPath(), "ping\n"), "pong\n");
}

TEST_F(ControlChannelTest, ServesClientsSideBySide) {
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());
  // A client that keeps its connection open does not hold up another one.
  int idle = connectTo(root.socketPath());
  ASSERT_GE(idle, 0);
  ASSERT_EQ(write(idle, "pi", 2), 2);
  EXPECT_EQ(exchange(root.socketPath(), "ping\n"), "pong\n");
  ASSERT_EQ(write(idle, "ng\n", 3), 3);
  EXPECT_EQ(readLines(idle, 1), "pong\n");
  close(idle);
}

TEST_F(ControlChannelTest, WaitsOutAShortageOfDescriptors) {
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", root.socketPath().c_str());

  // No new descriptor can be made: the channel cannot accept the connection.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  bool connected = connect(client, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
  bool sent = connected && write(client, "ping\n", 5) == 5;
  struct pollfd p = {client, POLLIN, 0};
  int answered = poll(&p, 1, 500);
  getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(answered, 0);
  // Meanwhile the channel waited instead of retrying in a tight loop.
  auto cpuMs = [](const struct rusage &u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
  };
  EXPECT_LT(cpuMs(after) - cpuMs(before), 250);
  // With descriptors again, the waiting client is served.
  EXPECT_EQ(readLines(client, 1), "pong\n");
  close(client);
}

TEST_F(ControlChannelTest, StopRemovesSocketAndClosesClients) {
  SimRoot root(true);
  ASSERT_TRUE(startSimControlChannel());
  EXPECT_TRUE(startSimControlChannel()); // already running
  int client = connectTo(root.socketPath());
  ASSERT_GE(client, 0);
  stopSimControlChannel();
  EXPECT_EQ(access(root.socketPath().c_str(), F_OK), -1);
  EXPECT_EQ(readLines(client, 1), ""); // closed, no answer
  close(client);
  // It can be started again, over a socket file left behind by a dead run.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", root.socketPath().c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
  close(stale);
  ASSERT_TRUE(startSimControlChannel());
  EXPECT_EQ(exchange(root.socketPath(), "ping\n"), "pong\n");
}

TEST_F(ControlChannelTest, StartsOnlyInSimulatedBox) {
  {
    SimRoot root(false);
    EXPECT_FALSE(startSimControlChannel());
    EXPECT_EQ(access(root.socketPath().c_str(), F_OK), -1);
  }
  setFileSystemRoot("");
  EXPECT_FALSE(startSimControlChannel());
}

} // namespace
