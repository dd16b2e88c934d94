// "WLan": attached to the supplicant's control socket, it receives the
// supplicant's events and calls the handlers whose prefix starts the event.
#pragma once

#include <memory>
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

  bool isWifi_;
  std::unique_ptr<net::Connection> ctrl_;
  std::vector<Handler> handlers_;
};

// The handlers of the events the daemon acts on (wlan_events.cpp); userData
// is 1 for Wi-Fi, 0 for the cable.
void registerWlanEventHandlers(WLanTask &task);

} // namespace vym::netsvc
