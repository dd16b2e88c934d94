#include "vevevadezi/vym/daemon/startup_steps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/alt_signal_stack.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/sys_utils.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/daemon/medium.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/daemon/startup_state.h"
#include "vevevadezi/vym/daemon/wiring.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/maint/slot/storage_slot_task.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/panel/gpio_task.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/snmp/snmp_agent.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"

namespace vym::daemon {

namespace {
const char *const kParamFile = params::ParamTable::kFile;
// How long start-up waits for the storage slot's first pass (a slow card's
// mount and label included).
constexpr int kSlotFirstPassMs = 20000;

// What start-up keeps of the product identity.
void keepIdentity(ProductIdentity &kept) {
  const config::ProductInfo &product = config::productInfo();
  kept.productId = static_cast<int>(product.product_id);
  kept.compatId = product.compat_id;
  kept.phy0Addr = static_cast<int>(product.phy0_addr);
  snprintf(kept.defaultName, sizeof kept.defaultName, "%s", product.default_name);
}

// 1. Process set-up, before any thread exists: the product identity and the
// parameter table built on it, the file-creation mask, the crash handlers, the
// start count, the message locale.
void setUpProcess(StartupState &state) {
  const char *kickOff = getenv("KickOff");
  config::loadProductIdentity();
  keepIdentity(state.product);
  installDaemonHooks();
  buildStartupParamTable();
  umask(077);
  // Output goes to log files; whole lines reach them at once, and a crash
  // (which ends without flushing) loses at most a partial line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  runtime::installAltSignalStack();
  installCrashHandlers();
  runtime::KickOff.store(kickOff != nullptr ? atoi(kickOff) : -1);
  // The locale and the LANGUAGE variable are set up here, before any thread
  // runs, since both are process-wide.
  if (!text::prepareTranslationEnvironment())
    fprintf(stderr, "setlocale(LC_MESSAGES, C.UTF-8) failed: no translations\n");
  snmp::prepareSnmpEnvironment();
}

// 2. The parameter file, then the settings derived from the product.
void loadParameters() {
  params::paramTable()->load(kParamFile);
  setRuntimeEnv(*params::paramTable());
  // A device found before the store was there keeps its row values.
  usbsrv::applyKeptDeviceParams();
}

// 3. Dirty pages go to the flash after one second.
void tuneWriteback() {
  runtime::writeStringToFile("/proc/sys/vm/dirty_expire_centisecs", "100");
  runtime::writeStringToFile("/proc/sys/vm/dirty_writeback_centisecs", "100");
}

// 4. The memory card slot.
void startStorageSlot() {
  if (!config::productHas(config::kFeatureSdCard) || !startupParamOn("autoSync"))
    return;
  if (!maint::startStorageSlotTask())
    return;
  // At the first start after power-up the task takes the card's settings
  // over; the boot count's save comes after that, never before.
  if (runtime::KickOff.load() == 0 && !files::waitStorageSlotFirstPass(kSlotFirstPassMs))
    fprintf(stderr, "SND: no first pass within %d ms\n", kSlotFirstPassMs);
}

// 5. One more start in the boot count.
void countBoot() {
  params::ParamTable &table = *params::paramTable();
  if (params::IntParam *life = params::paramAs<params::IntParam>(table.find("life")))
    life->setChecked(life->value() + 1);
  if (resetModified(table) & params::ParamAction::Save)
    table.save(kParamFile);
}

// 6. The GPIO device and its task. Whether the board offers only the single
// LED is probed when the device opens, so later steps never see a half-made
// decision of the "GPio" thread.
void openGpio(StartupState &state) {
  board::GpioDevice &gpio = board::gpioDevice();
  state.gpioOpen = gpio.open();
  if (state.gpioOpen)
    panel::startGpioTask();
  state.singleLed = state.gpioOpen && !gpio.isExtended();
}

// 7. eth0 up and running; the relay follows the link meanwhile.
void bringUpEthernet() {
  net::NetInterface &eth0 = net::eth0Interface;
  eth0.openControlSocket();
  eth0.bringUp();
  while (!eth0.isUp(nullptr, true)) {
    notify::handleRelayEvent(notify::kRelayNetDown);
    runtime::sleepMs(100);
  }
  notify::handleRelayEvent(notify::kRelayNetUp);
}

// 8. Cable or Wi-Fi.
void chooseTheMedium(StartupState &state) {
  const ProductIdentity &product = state.product;
  state.wifiOn = startupParamOn("wifi");
  MediumChoice choice = chooseMedium(
      product.productId, product.compatId, state.wifiOn,
      [] { return net::eth0Interface.testPhyAccess() != 0; },
      [] { return net::eth0Interface.readLinkState(nullptr) != 0; }, [] { runtime::sleepMs(1000); });
  state.wifiCapable = choice.wifiCapable;
  state.cableChosen = choice.cableChosen;
  state.linkTested = choice.linkTested;
  if (!choice.waitForCableLink)
    return;
  for (;;) {
    bool link = config::productTraits(static_cast<uint32_t>(product.productId)).twoEthernet
                    ? net::eth0Interface.isRunning()
                    : net::eth0Interface.readLinkState(nullptr);
    if (link)
      break;
    runtime::sleepMs(500);
  }
}

// 10 to 13. The managed interface and the supplicant tasks.
void startNetworkAccess(StartupState &state) {
  state.activeInterface = "eth0";
  net::activeInterface.store(&net::eth0Interface);
  bool wifiMedium = state.wifiCapable && state.wifiOn;
  // The Wi-Fi state the file kept is a former run's: off the air until "WLan"
  // publishes the interface's own.
  netsvc::publishWifiStatus(net::wlan0Interface.name(), false);
  if (wifiMedium) {
    net::wlan0Interface.openControlSocket();
    netsvc::startSupplicant(true, "wlan0");
    netsvc::startWlanTask(true);
  }
  if (state.cableChosen) {
    startupParamRecord("wifi_onair", "off");
  } else {
    state.activeInterface = "wlan0";
    net::activeInterface.store(&net::wlan0Interface);
    netsvc::startWpaConfigTask(true);
    startupParamRecord("wifi_onair", "on");
  }
  // IEEE 802.1X on the cable.
  if (startupParamText("auth_typ") != "---" && !state.wifiCapable) {
    netsvc::startSupplicant(false, "eth0");
    netsvc::startWlanTask(false);
    netsvc::startWpaConfigTask(false);
  }
}

// 14. The ports the services use, unless set before.
void settlePorts() {
  int unset = -1;
  runtime::httpPort.compare_exchange_strong(unset, 80);
  unset = -1;
  runtime::httpsPort.compare_exchange_strong(unset, 443);
  unset = -1;
  runtime::snmpPort.compare_exchange_strong(unset, 161);
}
} // namespace

void printStartBanner() {
  fprintf(stderr, "\n#\n##\n#### %s Master running on %s ip:%s/%s HTTP:%d HTTPS:%d KickOff:%d ####\n##\n",
          "vym", startupState().activeInterface, startupParamText("ip_addr").c_str(),
          startupParamText("ip_mask").c_str(), runtime::httpPort.load(), runtime::httpsPort.load(),
          runtime::KickOff.load());
}

void bringUpDevice() {
  StartupState &state = startupState();
  setUpProcess(state);
  // The simulated box's control channel, before any step that may wait.
  installSimulatorWhenSimulated();
  // What a kill or a power cut left half done in /flash (a software package
  // being switched, temporary files), before anything reads it.
  maint::mendInterruptedInstall();
  loadParameters();
  tuneWriteback();
  startStorageSlot();
  countBoot();
  openGpio(state);
  bringUpEthernet();
  chooseTheMedium(state);
  installShutdownHandlers(); // 9
  startNetworkAccess(state);
  settlePorts();
  printStartBanner();
}

} // namespace vym::daemon
