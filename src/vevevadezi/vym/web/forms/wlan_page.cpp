#include "vevevadezi/vym/web/forms/wlan_page.h"

#include <string>

#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/ca_root_list.h"
#include "vevevadezi/vym/web/forms/eap_root.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/forms/wifi_scan.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

// The mode number of an ad-hoc cell: its level picture is a fixed one.
constexpr int kAdHocMode = 1;
constexpr const char *kAdHocPicture = "/pics/wlan060.png";

void setStatusVars(VariableStore &vars, const params::ParamTable &table) {
  netsvc::WifiPageStatus status = netsvc::wifiPageStatus(kWlanInterface);
  const params::Param *onAir = table.findIncludingHidden("wifi_onair");
  bool on = onAir != nullptr && onAir->isOn();
  vars.setTextVar("wifi_curstat", status.modeName.c_str());
  vars.setTextVar("wifi_curname", status.essid.c_str());
  vars.setTextVar("wifi_curspeed", on ? status.bitRate.c_str() : "---");
  if (status.mode != kAdHocMode) {
    int quality = on ? status.quality : 0;
    vars.setVar("wifi_curlevel", on ? std::to_string(quality).c_str() : "---");
    vars.setVar("wifi_levpic", wifiQualityPicture(quality).c_str()); // in its quotes
  } else {
    vars.setVar("wifi_levpic", kAdHocPicture);
  }
  vars.setTextVar("wifi_manu", status.driver.c_str());
}

void setScanVars(VariableStore &vars) {
  const char *title = text::getmuText("Copy configuration data of:");
  netsvc::lockScanResults(true);
  int n = 0;
  for (const netsvc::ScanEntry &e : netsvc::scanResults()) {
    WifiScanRow row{e.bssid, e.freq, e.channel, e.level, e.flags.empty() ? nullptr : e.flags.c_str(), e.ssid};
    setWifiScanVariables(vars, ++n, row, title);
  }
  netsvc::lockScanResults(false);
  vars.setVar("wifilname#", std::to_string(n).c_str());
}

} // namespace

void setSupplicantRefusal(VariableStore &vars) {
  std::string setting = netsvc::refusedNetworkSetting();
  if (setting.empty())
    return;
  std::string note = text::getmuText(kSupplicantRefused);
  size_t at = note.find("%s");
  if (at != std::string::npos)
    note.replace(at, 2, setting);
  vars.setTextVar("SupplicantErr", note.c_str());
}

int wlanPage(PageRequest &request, const FormContext &form) {
  if (request.form().getFormVar("EAProot") != nullptr)
    chooseEapRoot(request);
  int result = settingsForm(request, form);
  if (result != 1)
    return result;
  if (request.form().getFormVar("scanNow") != nullptr && netsvc::requestWifiScan()) {
    form.pages.setRefreshToCurrent(request);
    request.setRefreshDelay(kScanRefreshSeconds);
    return showMessage(request, text::getmuText("Please wait..."));
  }
  setStatusVars(request.variables(), form.table);
  setSupplicantRefusal(request.variables());
  setScanVars(request.variables());
  caRootList(request);
  return 1;
}

} // namespace vym::web
