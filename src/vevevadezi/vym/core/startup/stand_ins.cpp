/*
 * Implements the start-up hooks declared in stand_ins.h. Most are empty or return a fixed result,
 * but the network-interface ones act on real interfaces through one AF_INET datagram socket that
 * controlSocket opens lazily and every ioctl helper reuses. interfaceFlags reads flags and setIpv4
 * issues one IPv4 address request; bring-up, the up and running queries, applying an address and
 * clearing one are built on these two. isAbsentWifi makes a wlan0 with no kernel interface count
 * as up and running, and the calls that would change it return early. Link state comes from
 * completeLinkWord on the product identity.
 */
#include "vevevadezi/vym/core/startup/stand_ins.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/startup/link_watch.h"
#include "vevevadezi/vym/core/startup/startup_params.h"

namespace {
// The control socket for interface requests, opened once by start-up.
int controlFd = -1;

// The socket is kept in controlFd after the first successful call. If socket() fails, controlFd
// stays -1 and the next call tries again, so callers must check for a negative result.
int controlSocket() {
  if (controlFd < 0)
    controlFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return controlFd;
}

// Reads the flags with SIOCGIFFLAGS. It returns false, leaving *flags untouched, when there is no
// socket, no name, or the request fails (for example, for an unknown interface).
bool interfaceFlags(const char *ifname, short *flags) {
  int fd = controlSocket();
  if (fd < 0 || ifname == nullptr)
    return false;
  struct ifreq req = {};
  // At most IFNAMSIZ-1 characters are copied, so the zeroed request keeps the name NUL-terminated
  // even when ifname is longer.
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
  // if_nametoindex returns 0 when no such interface exists, so a wlan0 that does exist gets the
  // normal treatment.
  return ifname != nullptr && strcmp(ifname, "wlan0") == 0 && if_nametoindex(ifname) == 0;
}

// One IPv4 address request (SIOCSIFADDR, SIOCSIFNETMASK) on an interface.
bool setIpv4(const char *ifname, unsigned long request, struct in_addr value, const char *tag) {
  int fd = controlSocket();
  if (fd < 0 || ifname == nullptr)
    return false;
  struct ifreq req = {};
  strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
  // ifr_addr is a generic sockaddr, viewed here as sockaddr_in to fill in the family and IPv4
  // address.
  struct sockaddr_in *sin = reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr = value;
  if (ioctl(fd, request, &req) != 0) {
    perror(tag);
    return false;
  }
  return true;
}

// The mask of the address class: below 128 8 bits, below 192 16, below 224 24.
uint32_t classMask(uint32_t hostOrder) {
  uint32_t first = hostOrder >> 24;
  if (first < 128)
    return 0xff000000u;
  if (first < 192)
    return 0xffff0000u;
  if (first < 224)
    return 0xffffff00u;
  return 0;
}
} // namespace

// --- System utilities ---------------------------------------------------------

int standInWriteStringToFile(const char *path, const char *text) {
  // The appliance path is resolved through appPath, and mode "w" truncates an existing file.
  FILE *file = fopen(appPath(path).c_str(), "w");
  if (file == nullptr) {
    perror(path);
    return 0;
  }
  // A failed fclose also counts as a failure, because buffered text is only flushed there.
  bool written = fputs(text, file) >= 0;
  if (fclose(file) != 0)
    written = false;
  if (!written) {
    perror(path);
    return 0;
  }
  return 1;
}

// --- Storage slot -------------------------------------------------------------

void standInStartStorageSlotTask() {}

// --- GPIO device, status display, buttons and LEDs ----------------------------

bool standInGpioDeviceOpen() {
  // No GPIO device is found, so the GPIO and display hooks below either do nothing or report false
  // or 0.
  return false;
}
void standInStartGpioTask() {}
bool standInGpioSingleLedOnly() {
  return false;
}
void standInGpioSingleLedWrite(uint32_t) {}
bool standInGpioCardPresent(bool *) {
  return false;
}
int standInGpioPortLedState(int) {
  return 0;
}
void standInGpioSetPortLed(int, int) {}
void standInGpioBeep(int) {}
bool standInGpioPowerInputs(uint32_t *) {
  return false;
}
void standInGpioDeviceClose() {}
bool standInStatusDisplayExists() {
  return false;
}
void standInStatusDisplayUpdate() {}
void standInStatusDisplayShow(const char *, int) {}
void standInStartBlinkerTask() {}

// --- Relay output -------------------------------------------------------------

void standInHandleRelayEvent(int) {}

// --- Network interfaces and address values ------------------------------------

bool standInOpenControlSocket(const char *) {
  // The interface name is unused because one socket serves every interface.
  return controlSocket() >= 0;
}

bool standInBringUp(const char *ifname) {
  if (isAbsentWifi(ifname))
    return true;
  short flags = 0;
  if (!interfaceFlags(ifname, &flags))
    return false;
  // An interface that is already up is left alone, so its flags are not rewritten.
  if (flags & IFF_UP)
    return true;
  struct ifreq req = {};
  strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
  // The current flags are kept and up, broadcast and multicast are ORed in.
  req.ifr_flags = static_cast<short>(flags | IFF_UP | IFF_BROADCAST | IFF_MULTICAST);
  if (ioctl(controlSocket(), SIOCSIFFLAGS, &req) != 0) {
    perror("ioctl(SIOCSIFFLAGS)");
    return false;
  }
  return true;
}

// With running false, only IFF_UP is checked; with running true, IFF_RUNNING must also be set. An
// unknown interface gives false.
bool standInIsUp(const char *ifname, bool running) {
  if (isAbsentWifi(ifname))
    return true;
  short flags = 0;
  if (!interfaceFlags(ifname, &flags) || !(flags & IFF_UP))
    return false;
  return !running || (flags & IFF_RUNNING);
}

bool standInIsRunning(const char *ifname) {
  if (isAbsentWifi(ifname))
    return true;
  short flags = 0;
  return interfaceFlags(ifname, &flags) && (flags & IFF_RUNNING);
}

int standInReadLinkState(uint32_t *portMask) {
  // The mask comes from the product ID and phy0 address. The result is 1 only when the mask is
  // non-zero, so a complete link word of 0 reports no link.
  const ProductIdentity &product = startupState().product;
  uint32_t mask = completeLinkWord(product.productId, product.phy0Addr);
  if (portMask != nullptr)
    *portMask = mask;
  return mask != 0;
}

bool standInTestPhyAccess() {
  return true;
}
void standInWriteResolvConf() {}
void standInSetIPv6Enabled(bool) {}

// Without a readable MAC, the result is 169.254.1.1. Otherwise the last two MAC bytes map into
// 1..253: mac[4]=255 gives 255%253+1=3 and mac[5]=0 gives 1, which makes 169.254.3.1. A null name
// falls back to eth0.
std::string standInInitZeroConf(const char *ifname) {
  unsigned a = 1;
  unsigned b = 1;
  struct ifreq req = {};
  strncpy(req.ifr_name, ifname != nullptr ? ifname : "eth0", IFNAMSIZ - 1);
  int fd = controlSocket();
  if (fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
    const unsigned char *mac = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
    a = mac[4] % 253 + 1;
    b = mac[5] % 253 + 1;
  }
  char text[16];
  snprintf(text, sizeof(text), "169.254.%u.%u", a, b);
  return text;
}

void standInApplyAsAddress(const char *ifname, const std::string &address) {
  if (isAbsentWifi(ifname))
    return;
  struct in_addr addr;
  // A null name or address text that does not parse applies nothing.
  if (ifname == nullptr || inet_pton(AF_INET, address.c_str(), &addr) != 1)
    return;
  std::string maskText = startupParamText("ip_mask");
  struct in_addr mask;
  if (standInIsLinkLocal(address) || !startupParamHasValue("ip_mask") ||
      inet_pton(AF_INET, maskText.c_str(), &mask) != 1)
    mask.s_addr = htonl(classMask(ntohl(addr.s_addr)));

  struct ifreq req = {};
  strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
  // The address is set only when the current one cannot be read or differs, so reapplying the same
  // address issues no SIOCSIFADDR.
  if (ioctl(controlSocket(), SIOCGIFADDR, &req) != 0 ||
      reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr.s_addr != addr.s_addr) {
    setIpv4(ifname, SIOCSIFADDR, addr, "ioctl(SIOCSIFADDR)");
  }
  // A mask whose last octet is odd is no mask.
  if ((ntohl(mask.s_addr) & 1) == 0)
    setIpv4(ifname, SIOCSIFNETMASK, mask, "ioctl(SIOCSIFNETMASK)");
}
void standInApplyLinkLocalRoute(const char *) {}
void standInApplyAsGateway(const char *, const std::string &) {}
void standInApplyIPv6Config(const char *) {}
void standInSetupVlans(const char *) {}
void standInSendGratuitousArp(const char *, const std::string &) {}
void standInClearAddressAndBringDown(const char *ifname) {
  if (isAbsentWifi(ifname))
    return;
  struct in_addr none = {};
  setIpv4(ifname, SIOCSIFADDR, none, "ioctl(SIOCSIFADDR)");
  short flags = 0;
  if (!interfaceFlags(ifname, &flags))
    return;
  struct ifreq req = {};
  strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
  req.ifr_flags = static_cast<short>(flags & ~IFF_UP);
  ioctl(controlSocket(), SIOCSIFFLAGS, &req);
}
void standInRemoveIPv6Config(const char *) {}
void standInReleaseAllSlots(const char *) {}

bool standInIsLinkLocal(const std::string &address) {
  struct in_addr addr;
  if (inet_pton(AF_INET, address.c_str(), &addr) != 1)
    return false;
  uint32_t host = ntohl(addr.s_addr);
  return (host >> 16) == ((169u << 8) | 254u);
}

// --- Wi-Fi and IEEE 802.1X ------------------------------------------------------

void standInOpenWifiInterface() {}
void standInStartSupplicant(bool, const char *) {}
void standInStartWlanTask(bool) {}
void standInStartWpaCfgTask() {}

// --- Web image, certificates, TLS -----------------------------------------------

void standInSetUpCertificates(const char *) {}
void standInReleaseCertFields() {}

// --- IP filter, syslog ------------------------------------------------------------

void standInApplyIpFilter() {}
void standInFlushIpFilter() {}
void standInSysLogStart() {}
// Always reports the client as stopped.
bool standInSysLogStop() {
  return true;
}

// --- Service tasks ------------------------------------------------------------------

void standInStartHttpServer(int, int, const char *) {}
void standInStartSntpClient() {}
void standInStartBootpClient() {}
void standInStartSlpResponder() {}
void standInStartMdnsResponder() {}
void standInStartUsbServer(const char *) {}
// false means no trap sink, so the notify task starts without one.
bool standInWriteSnmpdConf() {
  return false;
}
void standInStartSnmpAgent() {}
void standInStartNotifyTask(bool) {}
void standInStartArpPing(const char *) {}

// --- Notify, CPU load, port power -------------------------------------------------

bool standInQueueNotifyEvent(uint32_t) {
  // false: nothing is queued.
  return false;
}
void standInPostNotifyEvent(uint32_t) {}
void standInSampleCpuLoad() {}
void standInCheckPortPowerTimers() {}
