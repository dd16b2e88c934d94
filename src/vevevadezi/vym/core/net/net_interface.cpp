#include "vevevadezi/vym/core/net/net_interface.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/gratuitous_arp.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/platform/vlan_control.h"

namespace vym::net {

NetInterface eth0Interface("eth0");
NetInterface wlan0Interface("wlan0");
std::atomic<NetInterface *> activeInterface{&eth0Interface};

namespace {
// Shows whether the address is usable; installed by the daemon.
std::atomic<AddressIndicator *> installedIndicator{nullptr};

// The request flags of bringUp: IFF_UP, IFF_BROADCAST, IFF_RUNNING,
// IFF_MULTICAST.
constexpr int kUpFlags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
// Routes on a VLAN device get this metric.
constexpr short kVlanRouteMetric = 5;

void prepareRequest(struct ifreq *req, const char *dev) {
  memset(req, 0, sizeof(*req));
  copyDeviceName(req->ifr_name, IFNAMSIZ, dev);
}

void setIpv4(struct sockaddr *out, uint32_t networkOrder) {
  struct sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = networkOrder;
  memcpy(out, &in, sizeof(in));
}

// Writes one character into a per-network-namespace setting of /proc/sys/net
// (real, not below the box root: the namespace gives every box its own).
bool writeNetSetting(const char *path, const char *value) {
  FILE *file = fopen(path, "w");
  if (file == nullptr)
    return false;
  bool ok = fputs(value, file) >= 0;
  if (fclose(file) != 0)
    ok = false;
  return ok;
}
} // namespace

void setAddressIndicator(AddressIndicator *indicator) {
  installedIndicator.store(indicator);
}

AddressIndicator *addressIndicator() {
  return installedIndicator.load();
}

void copyDeviceName(char *dst, size_t size, const char *src) {
  if (size == 0)
    return;
  size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n > 0)
    memcpy(dst, src, n);
  dst[n] = '\0';
}

NetInterface::NetInterface(const char *name) : name_(name) {}

NetInterface::~NetInterface() {
  if (ctlFd_ >= 0)
    ::close(ctlFd_);
  ctlFd_ = -1;
}

int NetInterface::openControlSocket() {
  std::lock_guard<std::mutex> guard(lock_);
  if (ctlFd_ >= 0)
    return 1;
  ctlFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return ctlFd_ >= 0;
}

int NetInterface::getFlagsLocked(uint16_t *flags, const char *device) {
  struct ifreq req;
  prepareRequest(&req, device);
  if (ioctl(ctlFd_, SIOCGIFFLAGS, &req) != 0)
    return 0;
  *flags = static_cast<uint16_t>(req.ifr_flags);
  return 1;
}

int NetInterface::setFlagsLocked(int flags, const char *device) {
  struct ifreq req;
  prepareRequest(&req, device);
  req.ifr_flags = static_cast<short>(flags);
  return ioctl(ctlFd_, SIOCSIFFLAGS, &req) == 0;
}

int NetInterface::getFlags(uint16_t *flags, const char *given) {
  std::lock_guard<std::mutex> guard(lock_);
  return getFlagsLocked(flags, dev(given));
}

int NetInterface::setFlags(int flags, const char *given) {
  std::lock_guard<std::mutex> guard(lock_);
  return setFlagsLocked(flags, dev(given));
}

int NetInterface::isUp(const char *given, bool running) {
  uint16_t flags = 0;
  if (!getFlags(&flags, given) || !(flags & IFF_UP))
    return 0;
  return !running || (flags & IFF_RUNNING);
}

int NetInterface::isRunning() {
  uint16_t flags = 0;
  return getFlags(&flags, name_) && (flags & IFF_RUNNING);
}

int NetInterface::bringUp(const char *given) {
  // Answer ARP only for addresses of the interface the request came in on.
  writeNetSetting("/proc/sys/net/ipv4/conf/all/arp_ignore", "1");
  writeNetSetting("/proc/sys/net/ipv4/conf/default/arp_ignore", "1");
  return setFlags(kUpFlags, given);
}

int NetInterface::bringDown(const char *given) {
  std::lock_guard<std::mutex> guard(lock_);
  uint16_t flags = 0;
  if (!getFlagsLocked(&flags, dev(given)))
    return 0;
  return setFlagsLocked(flags & ~IFF_UP, dev(given));
}

int NetInterface::deviceName(char *out, int vlanId, int alias) const {
  char text[64];
  int length = snprintf(text, sizeof(text), "%s", name_);
  if (vlanId >= 0 && vlanId <= kMaxVlanId)
    length += snprintf(text + length, sizeof(text) - length, ".%d", vlanId);
  if (alias >= 0 && alias <= kMaxAlias)
    snprintf(text + length, sizeof(text) - length, ":%d", alias);
  copyDeviceName(out, kNameSize, text);
  return static_cast<int>(strlen(out));
}

int NetInterface::addVlan(unsigned vlanId) {
  if (vlanId > static_cast<unsigned>(kMaxVlanId))
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return platform::vlanControl().add(ctlFd_, name_, vlanId) == 0;
}

int NetInterface::removeVlan(const char *device) {
  if (device == nullptr)
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return platform::vlanControl().remove(ctlFd_, device) == 0;
}

bool NetInterface::getAddressLocked(SockAddress *out, const char *device) {
  struct ifreq req;
  prepareRequest(&req, device);
  if (ioctl(ctlFd_, SIOCGIFADDR, &req) != 0)
    return false;
  struct sockaddr_in in;
  memcpy(&in, &req.ifr_addr, sizeof(in));
  out->initIPv4Word(in.sin_addr.s_addr);
  return true;
}

bool NetInterface::getAddress(SockAddress *out, const char *given, int vlanId) {
  char device[kNameSize];
  if (given == nullptr)
    deviceName(device, vlanId, -1);
  std::lock_guard<std::mutex> guard(lock_);
  return getAddressLocked(out, given != nullptr ? given : device);
}

int NetInterface::ipv4Request(unsigned long request, const char *device, uint32_t address, const char *tag) {
  struct ifreq req;
  prepareRequest(&req, device);
  setIpv4(&req.ifr_addr, address);
  if (ioctl(ctlFd_, request, &req) == 0)
    return 1;
  if (tag != nullptr)
    perror(tag);
  return 0;
}

int NetInterface::setAddress(const SockAddress &addr, const char *given) {
  const char *device = dev(given);
  SockAddress previous;
  if (getAddress(&previous, device) && previous.isSet() && previous.equals(addr))
    return 1;
  std::lock_guard<std::mutex> guard(lock_);
  struct ifreq req;
  prepareRequest(&req, device);
  memcpy(&req.ifr_addr, addr.sockaddrPtr(), sizeof(struct sockaddr));
  if (ioctl(ctlFd_, SIOCSIFADDR, &req) != 0)
    perror("ioctl(SIOCSIFADDR)");
  // An address of 0.0.0.0 removes the address: there is nothing to read back.
  SockAddress now;
  if (addr.isSet() && !getAddressLocked(&now, device))
    perror("ioctl(SIOCGIFADDR)");
  if (previous.isSet()) {
    // Under the interface lock: the lock order is interface, then TLOCK.
    runtime::TaskMessage changed = {0, runtime::MsgAddressChanged, 0, 0};
    runtime::TaskRegistry::broadcast(&changed);
  }
  if (AddressIndicator *indicator = installedIndicator.load())
    indicator->showAddress(addr.isSet() && !addr.isLinkLocal());
  return 1;
}

int NetInterface::setNetmask(const SockAddress &mask, const char *given) {
  if (mask.family() != AF_INET || (ntohl(mask.ipv4Word()) & 1) != 0)
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  return ipv4Request(SIOCSIFNETMASK, dev(given), mask.ipv4Word(), "ioctl(SIOCSIFNETMASK)");
}

int NetInterface::readMac(EtherAddress *out) {
  std::lock_guard<std::mutex> guard(lock_);
  struct ifreq req;
  prepareRequest(&req, name_);
  if (ioctl(ctlFd_, SIOCGIFHWADDR, &req) != 0)
    return 0;
  out->initBytes(reinterpret_cast<const uint8_t *>(req.ifr_hwaddr.sa_data));
  return 1;
}

int NetInterface::routeRequest(unsigned long request, uint32_t dst, uint32_t gateway, uint32_t mask,
                               const char *device) {
  struct rtentry route;
  memset(&route, 0, sizeof(route));
  setIpv4(&route.rt_dst, dst);
  setIpv4(&route.rt_gateway, gateway);
  setIpv4(&route.rt_genmask, mask);
  route.rt_flags = RTF_UP | (gateway != 0 ? RTF_GATEWAY : 0);
  char name[kNameSize];
  copyDeviceName(name, sizeof(name), device);
  route.rt_dev = name;
  // The route ioctl counts metrics from 1 (0 means "none given") and the
  // kernel stores one less, as route(8) does: ask one more to get the metric.
  if (strchr(name, '.') != nullptr)
    route.rt_metric = kVlanRouteMetric + 1;
  return ioctl(ctlFd_, request, &route) == 0;
}

int NetInterface::addRoute(const uint32_t *dst, const uint32_t *gateway, const uint32_t *mask,
                           const char *given) {
  std::lock_guard<std::mutex> guard(lock_);
  return routeRequest(SIOCADDRT, dst ? *dst : 0, gateway ? *gateway : 0, mask ? *mask : 0, dev(given));
}

int NetInterface::deleteDefaultRoute(const uint32_t *gateway) {
  std::lock_guard<std::mutex> guard(lock_);
  return routeRequest(SIOCDELRT, 0, gateway ? *gateway : 0, 0, name_);
}

int NetInterface::addMulticastMac(const SockAddress &group, int vlanId) {
  char device[kNameSize];
  deviceName(device, vlanId, -1);
  EtherAddress mac;
  mac.initMulticast(group);
  struct ifreq req;
  prepareRequest(&req, device);
  req.ifr_hwaddr.sa_family = AF_UNSPEC;
  memcpy(req.ifr_hwaddr.sa_data, mac.bytes, sizeof(mac.bytes));
  if (ioctl(ctlFd_, SIOCADDMULTI, &req) != 0) {
    perror("ioctl(SIOCADDMULTI)");
    return 0;
  }
  return 1;
}

int NetInterface::sendGratuitousArp(const SockAddress &ip) {
  EtherAddress mac;
  bool known = readMac(&mac);
  return net::sendGratuitousArp(name_, known ? &mac : nullptr, ip);
}

} // namespace vym::net
