// The state the WLAN page shows, and its "search for networks" request.
#include <memory>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wireless_info.h"

namespace vym::netsvc {

WifiPageStatus wifiPageStatus(const char *ifName) {
  WifiPageStatus status;
  // The record holds the driver's whole range: too large for a connection
  // task's stack.
  auto info = std::make_unique<WirelessInfo>();
  if (readWirelessInfo(ifName, info.get()) == 0) {
    status.modeName = wifiModeName(*info);
    status.essid = wifiEssid(*info);
    status.bitRate = wifiBitRateText(*info);
    status.mode = info->hasMode ? info->mode : 0;
    status.quality = wifiLinkQuality(*info);
  }
  status.driver = wifiDriverName(ifName);
  return status;
}

bool requestWifiScan() {
  net::Connection conn(runtime::currentTask(), nullptr, -1);
  if (!conn.openUnixDatagram(nullptr) || !conn.connectUnix(controlSocketPath(true).c_str()))
    return false;
  char reply[128] = {};
  conn.requestReply("SCAN", 4, reply, sizeof(reply) - 1);
  return true;
}

} // namespace vym::netsvc
