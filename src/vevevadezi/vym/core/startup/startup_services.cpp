#include "vevevadezi/vym/core/startup/startup_steps.h"

#include "vevevadezi/vym/core/translation.h"
#include <stdio.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/lazy_hub_watcher_task.h"
#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/process_state.h"
#include "vevevadezi/vym/core/startup/link_watch.h"
#include "vevevadezi/vym/core/startup/stand_in_params.h"
#include "vevevadezi/vym/core/startup/stand_ins.h"
#include "vevevadezi/vym/core/startup/startup_state.h"
#include "vevevadezi/vym/core/task.h"
#include "vevevadezi/vym/core/tick_clock.h"

namespace {
// The two values start-up writes with the single-LED request: the LEDs'
// state at start.
constexpr uint32_t kSingleLedInit1 = 0x228;
constexpr uint32_t kSingleLedInit2 = 0x3000000;

// 15. The web image on "/romfs"; a stale mount gets one more try.
void mountWebImage() {
  if (standInMountImage())
    return;
  standInUnmountImage();
  standInMountImage();
}

// 21. The IPv4 address: the parameter, or a link-local one.
void setUpAddresses(const StartupState &state) {
  const char *iface = state.activeInterface;
  if (!standInParamHasValue("ip_addr")) {
    standInParamSet("ip_addr", standInInitZeroConf(iface));
    standInParamSet("ip_setby", "zconf");
  }
  std::string address = standInParamText("ip_addr");
  standInApplyAsAddress(iface, address);
  bool linkLocal = standInIsLinkLocal(address);
  if (linkLocal) {
    standInApplyLinkLocalRoute(iface);
    fprintf(stderr, "### ZeroConf IP:%s setup linklocal configuration ###\n", address.c_str());
    if (standInParamOn("ip_auto"))
      standInStartArpPing(iface);
  } else {
    if (standInParamHasValue("ip_gate")) {
      std::string gateway = standInParamText("ip_gate");
      standInApplyAsGateway(iface, gateway);
      fprintf(stderr, "### Non Zeronf IP:%s setup default Gate:%s ###\n", address.c_str(), gateway.c_str());
    }
    if ((state.product.compatId & kCompatIPv6) && standInParamOn("ipv6"))
      standInApplyIPv6Config(iface);
  }
  if (!linkLocal)
    standInApplyIpFilter();
  if (standInParamInt("sw_features") & kFeatureVlans)
    standInSetupVlans(iface);
}

// What "LazyHubWatcher" starts after a configuration change when no mDNS
// responder runs.
void startMdnsResponderWhenWanted() {
  if (standInParamOn("bonjour"))
    standInStartMdnsResponder();
}

void startLazyHubWatcher() {
  Task *task = new LazyHubWatcherTask(standInWriteResolvConf, startMdnsResponderWhenWanted);
  // A task that did not start would hold its registry slot for good and keep
  // the supervisor from ever seeing an empty registry.
  if (task->start(Task::kDefaultStack) < 0)
    delete task;
}

// 23. The service tasks, in this order.
void startServiceTasks(const StartupState &state) {
  const char *iface = state.activeInterface;
  standInStartHttpServer(httpPort.load(), httpsPort.load(), iface);
  standInStartSntpClient();
  if (standInParamOn("ip_bootp") || standInParamOn("ip_dhcp")) {
    while (!standInIsRunning(iface))
      sleep(1);
    standInStartBootpClient();
  }
  standInStartSlpResponder();
  if (standInParamOn("bonjour"))
    standInStartMdnsResponder();
  standInStartUsbServer(iface);
  bool trapSink = false;
  if (standInParamOn("snmpv1") || standInParamOn("snmpv3")) {
    trapSink = standInWriteSnmpdConf();
    standInStartSnmpAgent();
  }
  if (standInParamInt("sw_features") & kFeatureMail)
    standInStartNotifyTask(trapSink);
  if (state.singleLed)
    standInStartBlinkerTask();
  startLazyHubWatcher();
}
} // namespace

int64_t startServices() {
  const StartupState &state = startupState();
  mountWebImage();
  standInSetUpCertificates(state.product.defaultName); // 16
  // 17. The message catalogue of the web pages and mails (the locale was set
  // at process set-up, before any thread ran).
  if (!bindMessageCatalogue())
    perror("bindtextdomain");
  standInBringUp(state.activeInterface); // 18
  standInWriteResolvConf();
  if (state.product.compatId & kCompatIPv6) // 19
    standInSetIPv6Enabled(standInParamOn("ipv6"));
  if (state.singleLed) { // 20
    standInGpioSingleLedWrite(kSingleLedInit1);
    standInGpioSingleLedWrite(kSingleLedInit2);
  }
  setUpAddresses(state);
  standInSysLogStart(); // 22
  startServiceTasks(state);
  standInHandleRelayEvent(kRelayRestart); // 24
  int64_t startedTick = tickCount();
  standInSendGratuitousArp(state.activeInterface, standInParamText("ip_addr"));
  return startedTick;
}
