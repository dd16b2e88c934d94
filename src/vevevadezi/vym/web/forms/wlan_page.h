// The WLAN page: the Wi-Fi settings form, the interface's state and the
// networks of the last scan, each offering its settings to copy into the form.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// Seconds the page waits before it shows itself again after "search for
// networks", so that the scan has results.
inline constexpr int kScanRefreshSeconds = 6;
// The Wi-Fi interface the page shows.
inline constexpr const char *kWlanInterface = "wlan0";

// The page note of a network setting that the supplicant refused (translated;
// %s: the setting's name).
inline constexpr const char *kSupplicantRefused =
    "The supplicant refused the setting %s: the network is not in use until it is corrected.";

// "SupplicantErr": the note above when the supplicant refused a setting at
// this start. The WLAN and the authentication page show it.
void setSupplicantRefusal(VariableStore &vars);

// "/network/wlan.html": the EAP root choice and the configuration road; with
// the field "scanNow" the supplicant is asked to scan and the waiting page
// shows instead (when it could be asked). Then "wifi_curstat",
// "wifi_curname", "wifi_curspeed", "wifi_curlevel", "wifi_levpic" and
// "wifi_manu", "SupplicantErr", the scan results ("wifilname#" rows) and the CA root list.
int wlanPage(PageRequest &request, const FormContext &form);

} // namespace vym::web
