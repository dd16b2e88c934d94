#include "vevevadezi/vym/netsvc/wifi/wlan_task.h"

#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/wifi.h"

namespace vym::netsvc {

namespace {
constexpr int64_t kEventWaitTicks = 200;
// The largest event the supplicant sends (its own message limit).
constexpr int kEventSize = 4096;
// How often the Wi-Fi state (link quality, rate) is published for SNMP.
constexpr int64_t kStatusTicks = 200;
} // namespace

WLanTask::WLanTask(bool isWifi) : Task("WLan"), isWifi_(isWifi) {}

WLanTask::~WLanTask() = default;

void WLanTask::addEventHandler(const char *prefix, EventHandler handler, int userData) {
  handlers_.insert(handlers_.begin(), Handler{prefix, handler, userData});
}

int WLanTask::dispatchEvent(const char *text, int len) {
  int called = 0;
  for (const Handler &h : handlers_)
    if (static_cast<size_t>(len) >= h.prefix.size() && memcmp(text, h.prefix.data(), h.prefix.size()) == 0) {
      h.handler(text, len, h.userData);
      ++called;
    }
  return called;
}

bool WLanTask::attach() {
  ctrl_ = std::make_unique<net::Connection>(this, nullptr, -1);
  if (!connectToSupplicant(*ctrl_, isWifi_))
    return false;
  char reply[1024];
  ctrl_->requestReply("ATTACH", 6, reply, sizeof(reply));
  // The supplicant hands a WPS credential to the daemon as an event too.
  if (isWifi_)
    ctrl_->command("SET wps_cred_processing 2");
  return true;
}

void WLanTask::refreshStatusWhenDue() {
  int64_t now = runtime::tickCount();
  if (!isWifi_ || (statusTick_ != 0 && now - statusTick_ < kStatusTicks))
    return;
  statusTick_ = now > 0 ? now : 1;
  refreshWifiStatus();
}

void WLanTask::run() {
  if (!attach()) {
    ctrl_.reset();
    return;
  }
  registerWlanEventHandlers(*this);
  std::vector<char> event(kEventSize + 1);
  for (;;) {
    refreshStatusWhenDue();
    int err = 0;
    if (!ctrl_->waitReadable(kEventWaitTicks, &err, true)) {
      // A failed wait (not a time-out) would return at once: pause instead.
      if (err != 0 && err != net::kConnTimeout)
        waitTicks(kEventWaitTicks, -1);
      continue;
    }
    ssize_t n = recv(ctrl_->fd, event.data(), kEventSize, MSG_DONTWAIT);
    if (n <= 0)
      continue;
    event[static_cast<size_t>(n)] = '\0';
    dispatchEvent(event.data(), static_cast<int>(n));
  }
}

bool startWlanTask(bool isWifi) {
  runtime::Task *task = new WLanTask(isWifi);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
