#include "vevevadezi/vym/daemon/supervisor.h"

#include <time.h>

#include "vevevadezi/vym/core/board/card_reader.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/load_history.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/signal_reports.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/daemon/startup_state.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/panel/status_display.h"
#include "vevevadezi/vym/params/deferred_save.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/device_events.h"

namespace vym::daemon {

namespace {
void sleepPass() {
  struct timespec pause = {0, 100 * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}
} // namespace

Supervisor::Supervisor(int64_t startedTick)
    : lastRound(startedTick), lastLinkWord(initialLinkWord(startupState().product.productId)) {}

void Supervisor::run() {
  while (pass())
    sleepPass();
}

bool Supervisor::pass() {
  // A stop that was asked for ends the loop after its time, whatever the
  // tasks do; looked at first, so that nothing of this pass can delay it.
  int64_t stopTick = runtime::shutdownTick.load();
  if (stopTick != 0 && runtime::tickCount() - stopTick >= kStopTicks)
    return false;
  // A registry that stays locked counts as "tasks remain"; the stop time
  // above still ends the loop.
  taskCount = runtime::TaskRegistry::countWithin(100);
  if (taskCount == 0)
    return false;

  if (runtime::tickCount() - lastRound >= kRoundTicks)
    watchCardReader();
  if (runtime::tickCount() - lastRound >= kRoundTicks)
    onceASecond();
  startShutDownWhenAsked();
  usbsrv::checkPortPowerTimers();
  forwardSignalReports();
  return true;
}

// The memory card of the card reader shows as the first USB device row (on
// the card-reader product only; nothing is asked on the others).
void Supervisor::watchCardReader() {
  bool present = false;
  if (!board::readCardReader(&present))
    return;
  if (present != lastCardPresent) {
    startupParamRecord("usb_manu_1", present ? "CardReader" : "-");
    startupParamRecord("usb_prod_1", present ? "MemoryCard" : "-");
    startupParamRecord("usb_sern_1", present ? "?" : "-");
    startupParamRecord("usb_owner_1", present ? text::getmuText("Available") : "-");
    lastCardPresent = present;
  }
  int led = board::gpioDevice().portLedState(0);
  if (led != board::kPortLedOff)
    lastCardLed = led;
  unsigned shown =
      lastCardLed != board::kPortLedOff ? static_cast<unsigned>(lastCardLed) : board::kPortLedPresent;
  board::gpioDevice().setPortLed(0, present ? shown : board::kPortLedOff, 0);
}

void Supervisor::onceASecond() {
  sampleCpuLoad();
  checkMedium();
  updateDisplay();
  watchLink();
  watchPowerInputs();
  if (params::ParamTable *table = params::paramTable())
    params::deferredSave().saveWhenDue(*table, runtime::tickCount());
  if (taskCount > 0)
    idleTrim.round(taskCount);
  lastRound = runtime::tickCount();
}

void Supervisor::sampleCpuLoad() {
  if (--cpuCountdown > 0)
    return;
  int poll = static_cast<int>(startupParamInt("cpuLoadPoll"));
  if (poll != 0)
    runtime::sampleCpuLoad();
  cpuCountdown = poll;
}

// A cable plugged in while on Wi-Fi, or pulled while on the cable, restarts
// the daemon so that start-up chooses again.
void Supervisor::checkMedium() {
  const StartupState &state = startupState();
  if (!state.linkTested || !state.wifiCapable || !startupParamOn("wifi"))
    return;
  bool link = net::eth0Interface.readLinkState(nullptr) != 0;
  if (link != state.cableChosen)
    ++runtime::shutdowns;
}

void Supervisor::updateDisplay() {
  if (!panel::statusDisplay().exists())
    return;
  if (++displayCountdown >= 2) {
    panel::statusDisplay().update();
    displayCountdown = 0;
  }
}

void Supervisor::watchLink() {
  const ProductIdentity &product = startupState().product;
  uint32_t word = 0; // a failed read is "no link"
  net::eth0Interface.readLinkState(&word);
  LinkWordActions actions =
      linkWordActions(word, lastLinkWord, completeLinkWord(product.productId, product.phy0Addr),
                      startupParamOn("disp_lnk"), startupParamOn("beepLnk"));
  if (actions.changed) {
    if (actions.notify && notify::notifyQueue(kLinkChangedEvent, static_cast<int>(word)))
      notify::postNotifyEvent(kLinkChangedEvent);
    if (actions.displayFlags != 0)
      panel::statusDisplay().show('E', '5', static_cast<unsigned>(actions.displayFlags));
    notify::handleRelayEvent(static_cast<uint32_t>(actions.relayEvent));
    lastLinkWord = word;
  }
  if (actions.beep)
    board::gpioDevice().beep(0);
}

// The relay in event mode follows the power supplies.
void Supervisor::watchPowerInputs() {
  if (!config::productHas(config::kFeatureRelay) || startupParamText("relay_ctrl") != "eve")
    return;
  uint32_t inputs = 0;
  if (!board::gpioDevice().powerInputs(&inputs))
    inputs = 0;
  int events[2];
  int count = powerInputRelayEvents(inputs, lastPowerInputs, events);
  for (int i = 0; i < count; ++i)
    notify::handleRelayEvent(static_cast<uint32_t>(events[i]));
  lastPowerInputs = inputs;
}

void Supervisor::startShutDownWhenAsked() {
  if (shutDownStarted || runtime::shutdowns.load() <= 0)
    return;
  runtime::Task *task = new runtime::ShutDownTask(1);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task; // tried again at the next pass
    return;
  }
  shutDownStarted = true;
}

} // namespace vym::daemon
