#include "vevevadezi/vym/core/startup/startup_steps.h"

#include <stdio.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/gpio_device.h"
#include "vevevadezi/vym/core/lazy_hub_watcher_task.h"
#include "vevevadezi/vym/core/net_interface.h"
#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/process_state.h"
#include "vevevadezi/vym/core/resolv_conf.h"
#include "vevevadezi/vym/core/sock_address.h"
#include "vevevadezi/vym/core/startup/link_watch.h"
#include "vevevadezi/vym/core/startup/stand_ins.h"
#include "vevevadezi/vym/core/startup/startup_params.h"
#include "vevevadezi/vym/core/startup/startup_state.h"
#include "vevevadezi/vym/core/task.h"
#include "vevevadezi/vym/core/tick_clock.h"
#include "vevevadezi/vym/core/translation.h"
#include "vevevadezi/vym/core/web_image.h"

namespace {
// The two values start-up writes with the single-LED request: the LEDs'
// state at start.
constexpr uint32_t kSingleLedInit1 = 0x228;
constexpr uint32_t kSingleLedInit2 = 0x3000000;

// 15. The web image on "/romfs"; a stale mount gets one more try.
void mountWebImage() {
  if (mountImage())
    return;
  unmountImage();
  mountImage();
}

// 21. The IPv4 address: the parameter, or a link-local one.
void setUpAddresses(const StartupState &state) {
  NetInterface &iface = *activeInterface.load();
  if (!startupParamHasValue("ip_addr")) {
    EtherAddress mac;
    SockAddress candidate;
    candidate.initZeroConf(iface.readMac(&mac) ? &mac : nullptr);
    startupParamSet("ip_addr", candidate.text());
    startupParamSet("ip_setby", "zconf");
  }
  std::string text = startupParamText("ip_addr");
  SockAddress address;
  address.initText(text.c_str());
  address.applyAsAddress(iface, nullptr, true);
  bool linkLocal = address.isLinkLocal();
  if (linkLocal) {
    iface.applyLinkLocalRoute();
    fprintf(stderr, "### ZeroConf IP:%s setup linklocal configuration ###\n", text.c_str());
    if (startupParamOn("ip_auto"))
      standInStartArpPing(iface.name());
  } else {
    if (startupParamHasValue("ip_gate")) {
      std::string gatewayText = startupParamText("ip_gate");
      SockAddress gateway;
      gateway.initText(gatewayText.c_str());
      gateway.applyAsGateway(iface, true);
      fprintf(stderr, "### Non Zeronf IP:%s setup default Gate:%s ###\n", text.c_str(), gatewayText.c_str());
    }
    if ((state.product.compatId & kCompatIPv6) && startupParamOn("ipv6"))
      iface.applyIPv6Config();
  }
  if (!linkLocal)
    standInApplyIpFilter();
  if (startupParamInt("sw_features") & kFeatureVlans)
    standInSetupVlans(iface.name());
}

// What "LazyHubWatcher" starts after a configuration change when no mDNS
// responder runs.
void startMdnsResponderWhenWanted() {
  if (startupParamOn("bonjour"))
    standInStartMdnsResponder();
}

void rewriteResolvConf() {
  writeResolvConf();
}

void startLazyHubWatcher() {
  Task *task = new LazyHubWatcherTask(rewriteResolvConf, startMdnsResponderWhenWanted);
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
  if (startupParamOn("ip_bootp") || startupParamOn("ip_dhcp")) {
    while (!standInIsRunning(iface))
      sleep(1);
    standInStartBootpClient();
  }
  standInStartSlpResponder();
  if (startupParamOn("bonjour"))
    standInStartMdnsResponder();
  standInStartUsbServer(iface);
  bool trapSink = false;
  if (startupParamOn("snmpv1") || startupParamOn("snmpv3")) {
    trapSink = standInWriteSnmpdConf();
    standInStartSnmpAgent();
  }
  if (startupParamInt("sw_features") & kFeatureMail)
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
  activeInterface.load()->bringUp(); // 18
  writeResolvConf();
  if (state.product.compatId & kCompatIPv6) // 19
    setIPv6Enabled(startupParamOn("ipv6"));
  if (state.singleLed) { // 20
    gpioDevice().singleLedWrite(kSingleLedInit1);
    gpioDevice().singleLedWrite(kSingleLedInit2);
  }
  setUpAddresses(state);
  standInSysLogStart(); // 22
  startServiceTasks(state);
  standInHandleRelayEvent(kRelayRestart); // 24
  int64_t startedTick = tickCount();
  SockAddress address;
  if (address.initText(startupParamText("ip_addr").c_str()))
    activeInterface.load()->sendGratuitousArp(address);
  return startedTick;
}
