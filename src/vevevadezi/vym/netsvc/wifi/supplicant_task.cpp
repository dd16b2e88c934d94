// "WPA Supplicant": runs the supplicant for one interface until it ends.
#include <atomic>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/supplicant_runner.h"

namespace vym::netsvc {

namespace {

// Ticks the Wi-Fi supplicant waits for the radio's driver.
constexpr int64_t kWifiStartTicks = 50;

// The one supplicant task of the process; a second start is refused.
std::atomic<bool> supplicantStarted{false};

class SupplicantTask : public runtime::Task {
public:
  SupplicantTask(bool isWifi, const char *ifName) : Task("WPA Supplicant"), isWifi_(isWifi) {
    net::copyDeviceName(ifName_, sizeof(ifName_), ifName);
  }

  void run() override {
    if (isWifi_)
      waitTicks(kWifiStartTicks, -1);
    else
      net::eth0Interface.restartIpSetup();
    printf("************ start wpa supplicant *******************\n");
    fflush(stdout);
    platform::SupplicantArgs args;
    args.ifName = ifName_;
    args.driver = isWifi_ ? "wext" : "wired";
    args.globalControl = platform::appPath("/var/wpactrl");
    args.controlDir = platform::appPath("/var/wifi");
    mkdir(platform::appPath("/var").c_str(), 0755);
    int status = platform::supplicantRunner().run(args);
    printf("wpa supplicant ended: %d\n", status);
    fflush(stdout);
  }

private:
  bool isWifi_;
  char ifName_[32] = {};
};

} // namespace

int startSupplicant(bool isWifi, const char *ifName) {
  if (ifName == nullptr || supplicantStarted.exchange(true))
    return 0;
  runtime::Task *task = new SupplicantTask(isWifi, ifName);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    supplicantStarted.store(false);
    return 0;
  }
  return 1;
}

void stopSupplicant() {
  platform::supplicantRunner().stop();
}

std::string controlSocketPath(bool isWifi) {
  return isWifi ? "/var/wifi/wlan0" : "/var/wifi/eth0";
}

bool connectToSupplicant(net::Connection &conn, bool isWifi) {
  constexpr int kConnectTries = 10;
  constexpr long kConnectPauseMs = 1000;
  if (!conn.openUnixDatagram(nullptr))
    return false;
  std::string path = controlSocketPath(isWifi);
  for (int i = 0; i < kConnectTries; ++i) {
    if (conn.connectUnix(path.c_str()) == 1)
      return true;
    if (runtime::Task *task = runtime::currentTask())
      task->waitTicks(runtime::msToTicks(kConnectPauseMs), -1);
    else
      runtime::sleepMs(kConnectPauseMs);
  }
  return false;
}

} // namespace vym::netsvc
