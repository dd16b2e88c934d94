#include "vevevadezi/vym/core/startup/startup_steps.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/observation_commands.h"
#include "vevevadezi/sim/process_commands.h"
#include "vevevadezi/sim/sim_board.h"
#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/core/alt_signal_stack.h"
#include "vevevadezi/vym/core/gpio_device.h"
#include "vevevadezi/vym/core/mounter.h"
#include "vevevadezi/vym/core/net_interface.h"
#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/process_state.h"
#include "vevevadezi/vym/core/product_info.h"
#include "vevevadezi/vym/core/startup/medium.h"
#include "vevevadezi/vym/core/startup/signal_handlers.h"
#include "vevevadezi/vym/core/startup/stand_ins.h"
#include "vevevadezi/vym/core/startup/startup_params.h"
#include "vevevadezi/vym/core/startup/startup_state.h"
#include "vevevadezi/vym/core/sys_utils.h"
#include "vevevadezi/vym/core/translation.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"

namespace {
const char *const kParamFile = ParamTable::kFile;

// What start-up keeps of the product identity.
void keepIdentity(ProductIdentity &kept) {
  const ProductInfo &product = productInfo();
  kept.productId = static_cast<int>(product.product_id);
  kept.compatId = product.compat_id;
  kept.phy0Addr = static_cast<int>(product.phy0_addr);
  snprintf(kept.defaultName, sizeof kept.defaultName, "%s", product.default_name);
}

void sleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// 1. Process set-up, before any thread exists: the product identity and the
// parameter table built on it, the file-creation mask, the crash handlers, the
// start count, the message locale.
void setUpProcess(StartupState &state) {
  const char *kickOff = getenv("KickOff");
  loadProductIdentity();
  keepIdentity(state.product);
  buildStartupParamTable();
  // The core code (interfaces, GPIO) reads its parameters through this.
  installParamSettingsSource();
  umask(077);
  // Output goes to log files; whole lines reach them at once, and a crash
  // (which ends without flushing) loses at most a partial line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  installAltSignalStack();
  installCrashHandlers();
  KickOff.store(kickOff != nullptr ? atoi(kickOff) : -1);
  // The locale and the LANGUAGE variable are set up here, before any thread
  // runs, since both are process-wide.
  if (!prepareTranslationEnvironment())
    fprintf(stderr, "setlocale(LC_MESSAGES, C.UTF-8) failed: no translations\n");
}

// The simulated box's control channel, before any step that may wait.
void startSimulation() {
  if (!isSimulatedBox())
    return;
  setMounter(&simMounter());
  installSimulatedBoard();
  registerSimProcessCommands();
  registerSimObservationCommands();
  startSimulatedUsb();
  startSimControlChannel();
}

// 2. The parameter file, then the settings derived from the product.
void loadParameters() {
  paramTable()->load(kParamFile);
  setRuntimeEnv(*paramTable());
}

// 3. Dirty pages go to the flash after one second.
void tuneWriteback() {
  writeStringToFile("/proc/sys/vm/dirty_expire_centisecs", "100");
  writeStringToFile("/proc/sys/vm/dirty_writeback_centisecs", "100");
}

// 4. The memory card slot.
void startStorageSlot() {
  if (!(startupParamInt("sw_features") & kFeatureSdCard) || !startupParamOn("autoSync"))
    return;
  standInStartStorageSlotTask();
  if (KickOff.load() == 0)
    sleep(1);
}

// 5. One more start in the boot count.
void countBoot() {
  ParamTable &table = *paramTable();
  if (IntParam *life = paramAs<IntParam>(table.find("life")))
    life->setChecked(life->value() + 1);
  if (resetModified(table) & ParamAction::Save)
    table.save(kParamFile);
}

// 6. The GPIO device and its task. Whether the board offers only the single
// LED is probed when the device opens, so later steps never see a half-made
// decision of the "GPio" thread.
void openGpio(StartupState &state) {
  GpioDevice &gpio = gpioDevice();
  state.gpioOpen = gpio.open();
  if (state.gpioOpen)
    standInStartGpioTask();
  state.singleLed = state.gpioOpen && !gpio.isExtended();
}

// 7. eth0 up and running; the relay follows the link meanwhile.
void bringUpEthernet() {
  NetInterface &eth0 = eth0Interface;
  eth0.openControlSocket();
  eth0.bringUp();
  while (!eth0.isUp(nullptr, true)) {
    standInHandleRelayEvent(2);
    sleepMs(100);
  }
  standInHandleRelayEvent(4);
}

// 8. Cable or Wi-Fi.
void chooseTheMedium(StartupState &state) {
  const ProductIdentity &product = state.product;
  state.wifiOn = startupParamOn("wifi");
  MediumChoice choice = chooseMedium(
      product.productId, product.compatId, state.wifiOn, [] { return eth0Interface.testPhyAccess() != 0; },
      [] { return eth0Interface.readLinkState(nullptr) != 0; }, [] { sleepMs(1000); });
  state.wifiCapable = choice.wifiCapable;
  state.cableChosen = choice.cableChosen;
  state.linkTested = choice.linkTested;
  if (!choice.waitForCableLink)
    return;
  for (;;) {
    bool link = product.productId == kProductTwoPhy ? eth0Interface.isRunning()
                                                    : eth0Interface.readLinkState(nullptr);
    if (link)
      break;
    sleepMs(500);
  }
}

// 10 to 13. The managed interface and the supplicant tasks.
void startNetworkAccess(StartupState &state) {
  state.activeInterface = "eth0";
  activeInterface.store(&eth0Interface);
  bool wifiMedium = state.wifiCapable && state.wifiOn;
  if (wifiMedium) {
    standInOpenWifiInterface();
    standInStartSupplicant(true, "wlan0");
    standInStartWlanTask(true);
  }
  if (state.cableChosen) {
    startupParamSet("wifi_onair", "off");
  } else {
    state.activeInterface = "wlan0";
    activeInterface.store(&wlan0Interface);
    standInStartWpaCfgTask();
    startupParamSet("wifi_onair", "on");
  }
  // IEEE 802.1X on the cable.
  if (startupParamText("auth_typ") != "---" && !state.wifiCapable) {
    standInStartSupplicant(false, "eth0");
    standInStartWlanTask(false);
    standInStartWpaCfgTask();
  }
}

// 14. The ports the services use, unless set before.
void settlePorts() {
  int unset = -1;
  httpPort.compare_exchange_strong(unset, 80);
  unset = -1;
  httpsPort.compare_exchange_strong(unset, 443);
  unset = -1;
  snmpPort.compare_exchange_strong(unset, 161);
}
} // namespace

void printStartBanner() {
  fprintf(stderr, "\n#\n##\n#### %s Master running on %s ip:%s/%s HTTP:%d HTTPS:%d KickOff:%d ####\n##\n",
          "vym", startupState().activeInterface, startupParamText("ip_addr").c_str(),
          startupParamText("ip_mask").c_str(), httpPort.load(), httpsPort.load(), KickOff.load());
}

void bringUpDevice() {
  StartupState &state = startupState();
  setUpProcess(state);
  startSimulation();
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
