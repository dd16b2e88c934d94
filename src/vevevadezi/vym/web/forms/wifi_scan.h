// The Wi-Fi parts of the WLAN page: signal pictures, the security code a
// scanned network's flags give, and the variables of one scan result.
#pragma once

#include <string>

#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::web {

// One network a scan found.
struct WifiScanRow {
  std::string bssid;
  std::string frequency; // as the scan gives it ("2437")
  int channel;
  int level;         // dBm
  const char *flags; // "[WPA2-PSK-CCMP][ESS]"; null when the scan gave none
  std::string ssid;
};

// The picture of a signal quality (0 to 100): "/pics/wlan%03d.png" of the
// quality rounded to a step of 20.
std::string wifiQualityPicture(int quality);
// The picture of a scanned network's level in dBm: 100 from -44, 80 from -64,
// 60 from -74, 40 from -84, 20 from -89, else 0.
std::string wifiLevelPicture(int dBm);
// The security code of a network's flags: 0 open or unknown, 3 WPA-PSK TKIP,
// 4 WPA-PSK CCMP, 5 WPA2-PSK TKIP, 6 WPA2-PSK CCMP, 7 WPA-PSK both, 8 WPA2-PSK
// both. Null flags: 0.
int wifiSecurityCode(const char *flags);

// Stores the variables of result n (from 1): "wifilpic_", "wifilname_",
// "wifiltitle_", "wifilcrypt_", "wifiltype_" and "wifilset_", the arguments
// of the page's script call. The SSID and BSSID come from any station nearby:
// they are stored as text, and inside the script arguments as a string
// literal. title is the translated "Copy configuration data of:".
void setWifiScanVariables(VariableStore &vars, int n, const WifiScanRow &row, const char *title);

} // namespace vym::web
