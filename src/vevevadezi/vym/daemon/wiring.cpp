#include "vevevadezi/vym/daemon/wiring.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/core/text/password_hash.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/daemon/board_change_effects.h"
#include "vevevadezi/vym/daemon/observation_commands.h"
#include "vevevadezi/vym/daemon/observation_snmp.h"
#include "vevevadezi/vym/daemon/observation_update.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/maint/certs/smime_wrap.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/maint/storage_slot.h"
#include "vevevadezi/vym/maint/update/image_header.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"
#include "vevevadezi/vym/notify/mail/mail_body.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/notify/report/usb_device_list.h"
#include "vevevadezi/vym/notify/update_installer.h"
#include "vevevadezi/vym/panel/blinker_task.h"
#include "vevevadezi/vym/panel/gpio_task.h"
#include "vevevadezi/vym/panel/status_display.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/web/front/front_pages.h"

#ifdef VYM_SIMULATOR
#include "vevevadezi/sim/sim_port_power.h"
#include "vevevadezi/sim/simulated_box.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/usbsrv/table/usb_sysfs.h"
#endif

namespace vym::daemon {

namespace {

// What the parameter classes take from the core: translation and the
// password hash of hashed text parameters.
std::string translateParamMsgid(const char *msgid) {
  const char *text = text::getmuText(msgid);
  return text != nullptr ? text : "";
}

bool hashParamText(const char *text, std::string *hash) {
  char *made = text::makePasswordHash(text, static_cast<int>(strlen(text)));
  if (made == nullptr)
    return false;
  *hash = made;
  free(made);
  return true;
}

bool matchesParamHash(const char *text, const char *hash) {
  return text::matchesPasswordHash(text, -1, hash);
}

// The name lookup asks these at every call.
bool dnsOn() {
  return startupParamOn("dns");
}
bool ipv6On() {
  return startupParamOn("ipv6");
}

// The network LED shows whether the interface has a usable address; only the
// extended GPIO interface has that LED.
class BoardAddressIndicator : public net::AddressIndicator {
public:
  void showAddress(bool usable) override {
    board::GpioDevice &gpio = board::gpioDevice();
    if (!gpio.isExtended())
      return;
    if (usable)
      gpio.showAddressOk();
    else
      gpio.showAddressMissing();
  }
};

// The USB devices the status mails list: rows present or in use, read under
// the table lock.
std::vector<notify::UsbListRow> usbRowsForMail() {
  std::vector<notify::UsbListRow> rows;
  usbsrv::UsbDeviceTable &table = usbsrv::usbDeviceTable();
  int size = table.usbTableSize.load();
  usbsrv::lockUsbTable(true);
  for (int row = 0; row < size && row < usbsrv::kUsbTableRows; ++row) {
    int32_t state = table.rows[row].state.load();
    if (state >= usbsrv::USB_ROW_PRESENT)
      rows.push_back({row, table.rows[row].port, state == usbsrv::USB_ROW_IN_USE});
  }
  usbsrv::lockUsbTable(false);
  return rows;
}

// An update image from a mail goes to the image writer.
class ImageWriterInstaller : public notify::UpdateInstaller {
public:
  bool precheck(int fd) override { return maint::precheckUpdateFile(fd) == maint::PrecheckOk; }
  bool start(int fd) override { return maint::startImageWriter(fd); }
};
// The single LED's "in use" state: any of the first 8 rows held by a client.
bool firstRowsInUse() {
  constexpr int kBlinkerRows = 8;
  usbsrv::UsbDeviceTable &table = usbsrv::usbDeviceTable();
  for (int row = 0; row < kBlinkerRows && row < usbsrv::kUsbTableRows; ++row) {
    if (table.rows[row].state.load() == usbsrv::USB_ROW_IN_USE)
      return true;
  }
  return false;
}

// The Wi-Fi-only product's button: a release starts a push-button WPS run
// with the PIN of the managing interface's MAC address.
void startWpsFromButton() {
  if (!config::productTraits(static_cast<uint32_t>(usbsrv::usbDeviceTable().productId.load())).wifiOnly)
    return;
  net::EtherAddress mac; // all zero when unreadable: a push-button run needs no PIN
  net::NetInterface *iface = net::activeInterface.load();
  if (iface != nullptr)
    iface->readMac(&mac);
  netsvc::startWpsTask(netsvc::kWpsPushButton, netsvc::computeWpsPin(mac.bytes));
}

#ifdef VYM_SIMULATOR
// The box port of a simulated device, by the product's mapping of the table.
int simDevicePort(int bus, const std::string &devpath) {
  return usbsrv::portOfDevice(static_cast<int>(config::productInfo().product_id), bus, devpath.c_str());
}
#endif

} // namespace

void installDaemonHooks() {
  params::ParamHooks hooks;
  hooks.translate = translateParamMsgid;
  hooks.makePasswordHash = hashParamText;
  hooks.matchesPasswordHash = matchesParamHash;
  setParamHooks(hooks);
  net::setResolverSettings(dnsOn, ipv6On);
  // The core code (interfaces, GPIO) reads its parameters through this.
  params::installParamSettingsSource();
  static BoardAddressIndicator addressIndicator;
  setAddressIndicator(&addressIndicator);
  // Port power, relay and display follow parameter changes; requests made
  // before the GPIO device opens fail harmlessly.
  static BoardChangeEffects changeEffects;
  params::setChangeEffects(&changeEffects);
  // Status mails list the USB server's devices.
  notify::setUsbRowsSource(usbRowsForMail);
  // Device events: per-device parameters, Notify events, port LEDs, the
  // relay and port power.
  usbsrv::setUsbTableHooks(&usbsrv::deviceEventHooks());
  // The start page's "disconnect" frees a port's devices.
  web::setFrontPageHooks(web::FrontPageHooks{[](int port) { usbsrv::disconnectPort(port); }});
  // Update images from mails reach the image writer, which shows "DL".
  static ImageWriterInstaller imageWriter;
  notify::setUpdateInstaller(&imageWriter);
  // Signed and encrypted mails are made with the certificate store's pairs.
  notify::setSmimeWrapper(maint::smimeWrapMail);
  // The front display, for every layer below the panel: the parameter
  // changes, the storage slot, the image writer ("DL"), "ShutDown" ("RS") and
  // the GPIO set-up (the sweep and the idle text).
  runtime::setDisplayPort(&panel::statusDisplay());
  panel::setUsbInUseSource(firstRowsInUse);
  panel::setButtonReleaseAction(startWpsFromButton);
}

void installSimulatorWhenSimulated() {
#ifdef VYM_SIMULATOR
  static const sim::SimCommand observations[] = {
      {"usb-table", simUsbTableCommand},
      {"param", simParamCommand},
      {"param-set", simParamSetCommand},
      {"snmp-trap", simSnmpTrapCommand},
      {"snmp-config-changed", simSnmpConfigChangedCommand},
      {"kiv-ssl", simKivSslCommand},
      {"update-file", simUpdateFileCommand},
      {"update-state", simUpdateStateCommand},
  };
  installSimulatedBox(observations, sizeof observations / sizeof observations[0]);
  if (platform::isSimulatedBox())
    sim::installSimPortPower(simDevicePort);
#endif
}

} // namespace vym::daemon
