#include "vevevadezi/sim/process_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;

namespace {

// Sends one line to the channel below root and returns the answer line.
std::string ask(const std::string &root, const std::string &line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s/sim/control.sock", root.c_str());
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return "<no connection>";
  }
  std::string text = line + "\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    struct pollfd p = {fd, POLLIN, 0};
    char buffer[256];
    ssize_t n = poll(&p, 1, 5000) == 1 ? read(fd, buffer, sizeof buffer) : -1;
    if (n <= 0)
      break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

TEST(SimProcessCommands, ExitCodeTakesOnlyAnExitStatus) {
  static bool registered = registerSimProcessCommands();
  ASSERT_TRUE(registered);
  char pattern[] = "/tmp/simproc-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string root = pattern;
  mkdir((root + "/sim").c_str(), 0700);
  close(open((root + "/sim/box").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  setFileSystemRoot(root);
  ASSERT_TRUE(startSimControlChannel());

  struct Case {
    const char *line;
    const char *answer;
    int exitCodeAfter;
  } cases[] = {
      {"exit-code 2", "exitCode 2\n", 2},
      {"exit-code 0", "exitCode 0\n", 0},
      {"exit-code 255", "exitCode 255\n", 255},
      {"exit-code 256", "error: exit-code needs a number from 0 to 255\n", 255},
      {"exit-code -1", "error: exit-code needs a number from 0 to 255\n", 255},
      {"exit-code 1x", "error: exit-code needs a number from 0 to 255\n", 255},
      {"exit-code 1 2", "error: exit-code needs a number from 0 to 255\n", 255},
      {"exit-code", "error: exit-code needs a number from 0 to 255\n", 255},
      {"stuck-task now", "error: stuck-task takes no arguments\n", 255},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ask(root, c.line), c.answer) << c.line;
    EXPECT_EQ(exitCode.load(), c.exitCodeAfter) << c.line;
  }

  exitCode.store(0);
  stopSimControlChannel();
  setFileSystemRoot("");
  unlink((root + "/sim/box").c_str());
  rmdir((root + "/sim").c_str());
  rmdir(root.c_str());
}

} // namespace
