#include "vevevadezi/vym/daemon/startup_steps.h"

#include <stdio.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/core/net/lazy_hub_watcher_task.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/resolv_conf.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/net/sys_log.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/signal_handlers.h"
#include "vevevadezi/vym/daemon/startup_certificates.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/daemon/startup_state.h"
#include "vevevadezi/vym/netsvc/dhcp/bootp_task.h"
#include "vevevadezi/vym/netsvc/ip_filter.h"
#include "vevevadezi/vym/netsvc/linklocal/arp_ping_task.h"
#include "vevevadezi/vym/netsvc/linklocal/link_local_task.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_responder.h"
#include "vevevadezi/vym/netsvc/slp/slp_responder.h"
#include "vevevadezi/vym/netsvc/sntp/sntp_task.h"
#include "vevevadezi/vym/notify/notify_task.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/panel/blinker_task.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/snmp/snmp_agent.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"
#include "vevevadezi/vym/web/device_pages.h"
#include "vevevadezi/vym/web/http_server.h"

namespace vym::daemon {

namespace {
// The two values start-up writes with the single-LED request: the LEDs'
// state at start.
constexpr uint32_t kSingleLedInit1 = 0x228;
constexpr uint32_t kSingleLedInit2 = 0x3000000;

// 15. The web image on "/romfs"; a stale mount gets one more try.
void mountWebImage() {
  if (files::mountImage())
    return;
  files::unmountImage();
  files::mountImage();
}

// Where an address that the parameter file gave came from. An origin that
// the file records stays (a lease's address must still be dropped as one
// once its server is gone); only the default origin "zconf" of an address
// that zero-conf cannot have given (one that is not link-local) becomes the
// parameter file itself.
const char *originOfStoredAddress(const net::SockAddress &address) {
  if (address.isLinkLocal() || startupParamText("ip_setby") != "zconf")
    return nullptr;
  return "pfile";
}

// 21. The IPv4 address: the parameter, or a link-local one.
void setUpAddresses(const StartupState &state) {
  net::NetInterface &iface = *net::activeInterface.load();
  bool stored = startupParamHasValue("ip_addr");
  if (!stored) {
    net::EtherAddress mac;
    net::SockAddress candidate;
    candidate.initZeroConf(iface.readMac(&mac) ? &mac : nullptr);
    startupParamSet("ip_addr", candidate.text());
  }
  std::string text = startupParamText("ip_addr");
  net::SockAddress address;
  address.initText(text.c_str());
  // The origin describes this start: recorded without a change mark, which
  // would make the next batch of the user's changes ask for a reboot.
  if (const char *origin = stored ? originOfStoredAddress(address) : "zconf")
    startupParamRecord("ip_setby", origin);
  address.applyAsAddress(iface, nullptr, true);
  bool linkLocal = address.isLinkLocal();
  if (linkLocal) {
    iface.applyLinkLocalRoute();
    fprintf(stderr, "### ZeroConf IP:%s setup linklocal configuration ###\n", text.c_str());
    netsvc::startLinkLocalTask(&iface);
    if (startupParamOn("ip_auto"))
      netsvc::startArpPingTask(&iface);
  } else {
    if (startupParamHasValue("ip_gate")) {
      std::string gatewayText = startupParamText("ip_gate");
      net::SockAddress gateway;
      gateway.initText(gatewayText.c_str());
      gateway.applyAsGateway(iface, true);
      fprintf(stderr, "### Non Zeronf IP:%s setup default Gate:%s ###\n", text.c_str(), gatewayText.c_str());
    }
    if ((state.product.compatId & config::kCompatIPv6) && startupParamOn("ipv6"))
      iface.applyIPv6Config();
  }
  // A link-local start builds no filter; the rules a crashed start left
  // go all the same.
  if (!linkLocal)
    netsvc::applyIpFilter();
  else
    netsvc::flushIpFilter();
  if (config::productHas(config::kFeatureVlans))
    iface.setupVlans();
}

// What "LazyHubWatcher" starts after a configuration change when no mDNS
// responder runs.
void startMdnsResponderWhenWanted() {
  if (startupParamOn("bonjour"))
    netsvc::startMdnsResponder(net::activeInterface.load());
}

void rewriteResolvConf() {
  net::writeResolvConf();
}

void startLazyHubWatcher() {
  runtime::Task *task = new net::LazyHubWatcherTask(rewriteResolvConf, startMdnsResponderWhenWanted);
  // A task that did not start would hold its registry slot for good and keep
  // the supervisor from ever seeing an empty registry.
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}

// 23. The service tasks, in this order.
void startServiceTasks(const StartupState &state) {
  if (params::ParamTable *table = params::paramTable())
    web::installDevicePages(*table, config::productInfo().product_id);
  web::startHttpServer(runtime::httpPort.load(), runtime::httpsPort.load(), net::activeInterface.load());
  netsvc::startSntpClient(net::activeInterface.load());
  if (startupParamOn("ip_bootp") || startupParamOn("ip_dhcp")) {
    while (!net::activeInterface.load()->isRunning())
      sleep(1);
    netsvc::startBootpTask(net::activeInterface.load());
  }
  netsvc::startSlpResponder(net::activeInterface.load());
  if (startupParamOn("bonjour"))
    netsvc::startMdnsResponder(net::activeInterface.load());
  usbsrv::startUsbServer();
  bool trapSink = false;
  if (startupParamOn("snmpv1") || startupParamOn("snmpv3")) {
    if (!snmp::writeSnmpdConf(&trapSink))
      perror("/var/snmpd.conf");
    if (!snmp::startSnmpAgent())
      fprintf(stderr, "NET-SNMPD: not started\n");
  }
  if (config::productHas(config::kFeatureMail))
    notify::startNotifyTask(trapSink);
  if (state.singleLed)
    panel::startBlinkerTask(ledTestSignalHandler);
  startLazyHubWatcher();
}
} // namespace

int64_t startServices() {
  const StartupState &state = startupState();
  mountWebImage();
  setUpCertificates(state.product.defaultName); // 16
  // 17. The message catalogue of the web pages and mails (the locale was set
  // at process set-up, before any thread ran).
  if (!text::bindMessageCatalogue())
    perror("bindtextdomain");
  net::activeInterface.load()->bringUp(); // 18
  net::writeResolvConf();
  if (state.product.compatId & config::kCompatIPv6) // 19
    net::setIPv6Enabled(startupParamOn("ipv6"));
  if (state.singleLed) { // 20
    board::gpioDevice().singleLedWrite(kSingleLedInit1);
    board::gpioDevice().singleLedWrite(kSingleLedInit2);
  }
  setUpAddresses(state);
  // The log's lines carry local time from the first one on.
  netsvc::applyStartupTimeZone();
  net::SysLog::start({startupParamOn("syslog"), startupParamText("syslog_ipa"),
                      static_cast<int>(startupParamInt("syslog_upo"))}); // 22
  startServiceTasks(state);
  notify::handleRelayEvent(notify::kRelayRestart); // 24
  int64_t startedTick = runtime::tickCount();
  net::SockAddress address;
  if (address.initText(startupParamText("ip_addr").c_str()))
    net::activeInterface.load()->sendGratuitousArp(address);
  return startedTick;
}

} // namespace vym::daemon
