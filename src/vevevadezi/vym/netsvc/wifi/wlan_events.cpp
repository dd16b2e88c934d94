// What the daemon does on the supplicant's events.
#include <atomic>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wlan_task.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {

// The Wi-Fi LED states (GpioDevice::showWlanState).
constexpr int kLedOff = 0;
constexpr int kLedAdHoc = 1;
constexpr int kLedConnected = 2;

std::atomic<bool> wpsRunning{false};

// The push button's WPS switch goes off once a connection stands; the file
// keeps it.
void switchWpsButtonOff() {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return;
  params::ParamBatch batch;
  params::Param *p = table->find("btn_wps_pbc");
  if (p == nullptr || !p->isOn())
    return;
  p->set("off");
  table->commit();
}

void onConnected(const char *, int, int isWifi) {
  if (isWifi)
    refreshWifiStatus();
  runtime::TaskMessage linked = {0, runtime::MsgLinkConnected, 0, 0};
  runtime::TaskRegistry::postByName("Bootp", &linked);
  // The gratuitous ARP goes out on the interface this supplicant serves: the
  // cable's for 802.1X, which a product without Wi-Fi has no other of.
  net::NetInterface &iface = isWifi ? net::wlan0Interface : net::eth0Interface;
  net::SockAddress address;
  if (iface.name() != nullptr && address.initText(config::settings().text("ip_addr").c_str()))
    iface.sendGratuitousArp(address);
  if (config::settings().text("wifi_mode") == "adhoc" && !wpsRunning.load()) {
    board::gpioDevice().showWlanState(kLedAdHoc);
  } else {
    board::gpioDevice().showWlanState(kLedConnected);
    switchWpsButtonOff();
  }
  wpsRunning.store(false);
}

void onWpsTimeout(const char *, int, int) {
  board::gpioDevice().showWlanState(kLedOff);
  wpsRunning.store(false);
}

void onDisconnected(const char *, int, int isWifi) {
  board::gpioDevice().showWlanState(kLedOff);
  if (isWifi)
    refreshWifiStatus();
}

void onScanResults(const char *, int, int) {
  rebuildScanResults();
}

void onCredential(const char *text, int len, int) {
  applyWpsCredentialEvent(std::string(text, static_cast<size_t>(len)));
}

} // namespace

void refreshWifiStatus() {
  publishWifiStatus(net::wlan0Interface.name(), config::settings().isOn("wifi_onair"));
}

bool wpsInProgress() {
  return wpsRunning.load();
}

void setWpsInProgress(bool on) {
  wpsRunning.store(on);
}

void registerWlanEventHandlers(WLanTask &task) {
  int wifi = task.isWifi() ? 1 : 0;
  task.addEventHandler("<3>CTRL-EVENT-SCAN-RESULTS", onScanResults, wifi);
  task.addEventHandler("<3>CTRL-EVENT-CONNECTED", onConnected, wifi);
  task.addEventHandler("<3>WPS-TIMEOUT", onWpsTimeout, wifi);
  task.addEventHandler("<3>CTRL-EVENT-DISCONNECTED", onDisconnected, wifi);
  task.addEventHandler("<3>WPS-CRED-RECEIVED", onCredential, wifi);
}

} // namespace vym::netsvc
