#include "vevevadezi/vym/daemon/stand_ins.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::daemon {

namespace {
// The control socket for interface requests, opened once by start-up.
int controlFd = -1;

int controlSocket() {
  if (controlFd < 0)
    controlFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return controlFd;
}

bool interfaceFlags(const char *ifname, short *flags) {
  int fd = controlSocket();
  if (fd < 0 || ifname == nullptr)
    return false;
  struct ifreq req = {};
  strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &req) != 0)
    return false;
  *flags = req.ifr_flags;
  return true;
}

// The Wi-Fi interface of a Wi-Fi product while no Wi-Fi driver exists (the
// box has none): the Wi-Fi stand-ins connect at once, so it counts as up and
// running, and requests that would change it have nothing to act on.
bool isAbsentWifi(const char *ifname) {
  return ifname != nullptr && strcmp(ifname, "wlan0") == 0 && if_nametoindex(ifname) == 0;
}

} // namespace

// --- Storage slot -------------------------------------------------------------

void standInStartStorageSlotTask() {}

// --- GPIO device, status display, buttons and LEDs ----------------------------

namespace {
// Until the "GPio" task exists: the board's set-up and the network LED.
class GpioInitTask : public runtime::Task {
public:
  GpioInitTask() : Task("GPio") {}
  void run() override {
    board::GpioDevice &gpio = board::gpioDevice();
    gpio.init(this);
    net::SockAddress address;
    if (address.initText(startupParamText("ip_addr").c_str()) && address.isSet() && !address.isLinkLocal())
      gpio.showAddressOk();
    else
      gpio.showAddressMissing();
  }
};
} // namespace

void standInStartGpioTask() {
  runtime::Task *task = new GpioInitTask;
  if (task->start(runtime::Task::kDefaultStack) < 0)
    delete task;
}
bool standInStatusDisplayExists() {
  return false;
}
void standInStatusDisplayUpdate() {}
void standInStatusDisplayShow(const char *, int) {}
void standInStartBlinkerTask() {}

// --- Relay output -------------------------------------------------------------

void standInHandleRelayEvent(int) {}

// --- Network interfaces and address values ------------------------------------

bool standInIsRunning(const char *ifname) {
  if (isAbsentWifi(ifname))
    return true;
  short flags = 0;
  return interfaceFlags(ifname, &flags) && (flags & IFF_RUNNING);
}

void standInSetupVlans(const char *) {}

// --- Wi-Fi and IEEE 802.1X ------------------------------------------------------

void standInOpenWifiInterface() {}
void standInStartSupplicant(bool, const char *) {}
void standInStartWlanTask(bool) {}
void standInStartWpaCfgTask() {}

// --- Certificates ------------------------------------------------------------------

void standInStartCertGenerator() {}

// --- IP filter, syslog ------------------------------------------------------------

void standInApplyIpFilter() {}
void standInFlushIpFilter() {}
void standInSysLogStart() {}
bool standInSysLogStop() {
  return true;
}

// --- Service tasks ------------------------------------------------------------------

void standInStartHttpServer(int, int, const char *) {}
void standInStartSntpClient() {}
void standInStartBootpClient() {}
void standInStartSlpResponder() {}
void standInStartMdnsResponder() {}
bool standInWriteSnmpdConf() {
  return false;
}
void standInStartSnmpAgent() {}
void standInStartNotifyTask(bool) {}
void standInStartArpPing(const char *) {}

// --- Notify, CPU load, port power -------------------------------------------------

bool standInQueueNotifyEvent(uint32_t) {
  return false;
}
void standInPostNotifyEvent(uint32_t) {}
void standInSampleCpuLoad() {}
void standInCheckPortPowerTimers() {}

} // namespace vym::daemon
