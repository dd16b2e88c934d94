// "WLan": attached to the supplicant's control socket, it receives the
// supplicant's events and calls the handlers whose prefix starts the event.
#pragma once

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {
class Connection;
} // namespace vym::net

namespace vym::netsvc {

class WLanTask : public runtime::Task {
public:
  using EventHandler = void (*)(const char *text, int len, int userData);

  explicit WLanTask(bool isWifi);
  ~WLanTask() override;

  void run() override;
  // Puts a handler at the head of the list (newest first).
  void addEventHandler(const char *prefix, EventHandler handler, int userData);
  // Calls every handler whose prefix starts the text; the count called.
  int dispatchEvent(const char *text, int len);

  bool isWifi() const { return isWifi_; }

private:
  struct Handler {
    std::string prefix;
    EventHandler handler;
    int userData;
  };
  bool attach();
  // Wi-Fi: the state published again once kStatusTicks have passed.
  void refreshStatusWhenDue();

  bool isWifi_;
  int64_t statusTick_ = 0; // the last refresh of the Wi-Fi state
  std::unique_ptr<net::Connection> ctrl_;
  std::vector<Handler> handlers_;
};

// The handlers of the events the daemon acts on (wlan_events.cpp); userData
// is 1 for Wi-Fi, 0 for the cable.
void registerWlanEventHandlers(WLanTask &task);
// Publishes the Wi-Fi interface's state for SNMP (publishWifiStatus), on the
// air when `wifi_onair` is on.
void refreshWifiStatus();

} // namespace vym::netsvc
