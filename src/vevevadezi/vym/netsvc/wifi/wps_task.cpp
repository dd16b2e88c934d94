// "WpaWps": one WPS request to the supplicant, then the task ends.
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"

namespace vym::netsvc {

namespace {

// The Wi-Fi LED while a WPS run lasts.
constexpr int kLedWpsRun = 3;

class WpsTask : public runtime::Task {
public:
  WpsTask(int mode, uint32_t pin) : Task("WpaWps"), mode_(mode), pin_(pin) {}
  void run() override { requestWps(mode_, pin_); }

private:
  int mode_;
  uint32_t pin_;
};

} // namespace

uint32_t computeWpsPin(const uint8_t mac[6]) {
  uint32_t n =
      (static_cast<uint32_t>(mac[3]) << 16 | static_cast<uint32_t>(mac[4]) << 8 | mac[5]) % 10000000u;
  uint32_t sum = 0;
  uint32_t rest = n;
  for (int i = 0; i < 7; ++i) {
    sum += (rest % 10) * (i % 2 == 0 ? 3 : 1);
    rest /= 10;
  }
  return n * 10 + (10 - sum % 10) % 10;
}

bool requestWps(int mode, uint32_t pin) {
  if (!config::settings().isOn("btn_wps_pbc"))
    return false;
  net::Connection conn(runtime::currentTask(), nullptr, -1);
  if (!conn.openUnixDatagram(nullptr) || !conn.connectUnix(controlSocketPath(true).c_str()))
    return false;
  conn.command("AP_SCAN 1");
  bool taken = false;
  if (mode == kWpsPushButton) {
    taken = conn.command("WPS_PBC") == 0;
  } else {
    // The supplicant answers a PIN request with the PIN, not with "OK".
    char request[32];
    char pinText[16];
    snprintf(pinText, sizeof(pinText), "%08u", pin);
    snprintf(request, sizeof(request), "WPS_PIN any %s", pinText);
    char reply[32] = {};
    int n = conn.requestReply(request, static_cast<int>(strlen(request)), reply, sizeof(reply) - 1);
    size_t pinLength = strlen(pinText);
    taken = n >= static_cast<int>(pinLength) && memcmp(reply, pinText, pinLength) == 0 &&
            (n == static_cast<int>(pinLength) || reply[pinLength] == '\n');
  }
  if (taken) {
    board::gpioDevice().showWlanState(kLedWpsRun);
    setWpsInProgress(true);
  }
  return taken;
}

bool startWpsTask(int mode, uint32_t pin) {
  runtime::Task *task = new WpsTask(mode, pin);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
