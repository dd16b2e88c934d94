#include "vevevadezi/vym/web/forms/wifi_scan.h"

#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

std::string picture(int step) {
  char path[32];
  snprintf(path, sizeof path, "\"/pics/wlan%03d.png\"", step);
  return path;
}

} // namespace

std::string wifiQualityPicture(int quality) {
  return picture((quality + 10) / 20 * 20);
}

std::string wifiLevelPicture(int dBm) {
  static const struct {
    int from;
    int step;
  } steps[] = {{-44, 100}, {-64, 80}, {-74, 60}, {-84, 40}, {-89, 20}};
  for (const auto &s : steps) {
    if (dBm >= s.from) {
      return picture(s.step);
    }
  }
  return picture(0);
}

int wifiSecurityCode(const char *flags) {
  if (flags == nullptr) {
    return 0;
  }
  const char *wpa = strstr(flags, "WPA");
  if (wpa == nullptr) {
    return 0;
  }
  const char *wpa2 = strstr(flags, "WPA2");
  const char *from = wpa2 != nullptr ? wpa2 : wpa;
  if (strstr(from, "PSK") == nullptr) {
    return 0;
  }
  bool two = wpa2 != nullptr;
  bool tkip = strstr(from, "TKIP") != nullptr;
  bool ccmp = strstr(from, "CCMP") != nullptr;
  if (tkip) {
    return ccmp ? (two ? 8 : 7) : (two ? 5 : 3);
  }
  return ccmp ? (two ? 6 : 4) : 0;
}

void setWifiScanVariables(VariableStore &vars, int n, const WifiScanRow &row, const char *title) {
  bool adHoc = row.flags != nullptr && strstr(row.flags, "IBSS") != nullptr;
  vars.setIndexedVar("wifilpic_", n, wifiLevelPicture(row.level).c_str());
  vars.setIndexedVar("wifilname_", n, htmlEscaped(row.ssid.c_str()).c_str());
  vars.setIndexedVar("wifiltitle_", n, htmlEscaped((std::string(title) + " " + row.bssid).c_str()).c_str());
  vars.setIndexedVar("wifilcrypt_", n, row.flags != nullptr ? htmlEscaped(row.flags).c_str() : "ERROR");
  vars.setIndexedVarf("wifiltype_", n, "%s [%d / %s]", adHoc ? "AdHoc" : "Infrastructure", row.channel,
                      htmlEscaped(row.frequency.c_str()).c_str());
  // The arguments go into an HTML attribute of the page's script call: the
  // SSID is a JavaScript string literal, then HTML-escaped as a whole.
  std::string ssid;
  appendJsEscaped(ssid, row.ssid.data(), row.ssid.size());
  char numbers[48];
  snprintf(numbers, sizeof numbers, ",%d,%d,%d", wifiSecurityCode(row.flags), adHoc ? 1 : 0, row.channel - 1);
  vars.setIndexedVar("wifilset_", n, htmlEscaped(("'" + ssid + "'" + numbers).c_str()).c_str());
}

} // namespace vym::web
