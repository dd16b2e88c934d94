// The state the WLAN page shows, the same state for SNMP, and the page's
// "search for networks" request.
#include <memory>
#include <string>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wireless_info.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_table.h"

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

void publishWifiStatus(const char *ifName, bool onAir) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return;
  WifiPageStatus status = onAir ? wifiPageStatus(ifName) : WifiPageStatus();
  params::storeQuietly(*table, "wifi_level", std::to_string(status.quality).c_str());
  params::storeQuietly(*table, "wifi_speed", status.bitRate.c_str());
  params::storeQuietly(*table, "wifi_status", std::to_string(status.mode).c_str());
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
