// "WpaCfg" and the network block it writes: "ADD_NETWORK", one
// "SET_NETWORK <id> <line>" per setting, the scan mode, "ENABLE_NETWORK".
// The task keeps what it needs itself (the medium, the network id): it holds
// no pointer to another task, which may have ended meanwhile.
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/network_block.h"

namespace vym::netsvc {

namespace {

constexpr unsigned kStartDelaySeconds = 3;
// The longest request sent: every parameter's longest value fits. A longer
// one is never cut into a shorter line that might still be accepted.
constexpr size_t kMaxRequest = 512;

// The id text of a new network, "" when the reply has no line end.
std::string addNetwork(net::Connection &conn) {
  char reply[16];
  int n = conn.requestReply("ADD_NETWORK", 11, reply, sizeof(reply));
  if (n <= 0)
    return std::string();
  const char *end = static_cast<const char *>(memchr(reply, '\n', static_cast<size_t>(n)));
  if (end == nullptr || end == reply)
    return std::string();
  return std::string(reply, static_cast<size_t>(end - reply));
}

std::mutex refusalLock;
std::string refusal; // guarded by refusalLock

void setRefusal(const std::string &setting) {
  std::lock_guard<std::mutex> guard(refusalLock);
  refusal = setting;
}

// The name that starts a network line: letters, digits and '_' (an
// add-on written "name=value" ends at the '=').
std::string settingName(const std::string &line) {
  size_t n = 0;
  while (n < line.size() && text::isAsciiWordChar(static_cast<unsigned char>(line[n])))
    ++n;
  return line.substr(0, n);
}

class WpaConfigTask : public runtime::Task {
public:
  explicit WpaConfigTask(bool isWifi) : Task("WpaCfg"), isWifi_(isWifi) {}
  void run() override {
    sleep(kStartDelaySeconds);
    writeNetwork(isWifi_);
  }

private:
  bool isWifi_;
};

} // namespace

std::string refusedNetworkSetting() {
  std::lock_guard<std::mutex> guard(refusalLock);
  return refusal;
}

int writeNetwork(bool isWifi) {
  board::gpioDevice().showWlanState(0);
  setRefusal("");
  net::Connection conn(runtime::currentTask(), nullptr, -1);
  if (!connectToSupplicant(conn, isWifi))
    return 0;
  std::string id = addNetwork(conn);
  if (id.empty())
    return 0;
  bool complete = false;
  std::vector<NetworkStep> steps = buildNetworkBlock(networkSettingsFromParameters(isWifi), &complete);
  for (const NetworkStep &step : steps) {
    std::string request = step.setNetwork ? "SET_NETWORK " + id + " " + step.text : step.text;
    if (request.size() > kMaxRequest)
      return 0;
    if (!step.setNetwork) {
      conn.command(request.c_str()); // the scan mode's reply is not checked
      continue;
    }
    if (conn.command(request.c_str()) != 0) {
      // Only the setting's name is shown: its value may be a key or a password.
      std::string name = settingName(step.text);
      fprintf(stderr, "WpaCfg: the supplicant refused the setting \"%s\" of network %s\n", name.c_str(),
              id.c_str());
      setRefusal(name.empty() ? std::string("?") : name);
      return 0;
    }
  }
  if (!complete)
    return 0;
  conn.command(("ENABLE_NETWORK " + id).c_str());
  return 1;
}

bool startWpaConfigTask(bool isWifi) {
  runtime::Task *task = new WpaConfigTask(isWifi);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
