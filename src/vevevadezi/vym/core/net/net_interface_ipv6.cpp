// IPv6 on an interface: the switch, the address, the routes through the
// gateway (its prefix and the default route), and the routing table for the
// web page.
#include <arpa/inet.h>
#include <ctype.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"

namespace vym::net {

namespace {
// The metric of the routes that the IPv6 gateway setting installs.
constexpr uint32_t kGatewayRouteMetric = 1;

// The kernel's IPv6 interface address request (struct in6_ifreq).
struct Ipv6InterfaceRequest {
  struct in6_addr address;
  uint32_t prefixLength;
  int32_t ifindex;
};

bool writeProcFile(const char *path, const char *value, bool report) {
  FILE *file = fopen(path, "w");
  if (file == nullptr) {
    if (report)
      perror(path);
    return false;
  }
  bool ok = fputs(value, file) >= 0;
  if (fclose(file) != 0)
    ok = false;
  if (!ok && report)
    perror(path);
  return ok;
}

// The interface index through a temporary IPv6 socket; 0 when it fails.
int ipv6InterfaceIndex(int fd, const char *name) {
  struct ifreq req;
  memset(&req, 0, sizeof(req));
  copyDeviceName(req.ifr_name, IFNAMSIZ, name);
  if (ioctl(fd, SIOCGIFINDEX, &req) != 0)
    return 0;
  return req.ifr_ifindex;
}

SockAddress parameterIpv6(const char *name) {
  SockAddress value;
  std::string text = config::settings().text(name);
  if (!value.initText(text.c_str()) || !value.isIPv6())
    value = SockAddress();
  return value;
}

// The route to the gateway's prefix on the interface: no next hop, metric 1.
struct in6_rtmsg prefixRouteOf(const SockAddress &gateway, int prefix, int ifindex) {
  struct in6_rtmsg route;
  memset(&route, 0, sizeof(route));
  memcpy(&route.rtmsg_dst, gateway.ipv6Bytes(), sizeof(route.rtmsg_dst));
  route.rtmsg_dst_len = static_cast<uint16_t>(prefix);
  route.rtmsg_metric = kGatewayRouteMetric;
  route.rtmsg_flags = RTF_UP | (prefix == 128 ? RTF_HOST : 0);
  route.rtmsg_ifindex = ifindex;
  return route;
}

// The default route ::/0 through the gateway on the interface, metric 1.
struct in6_rtmsg defaultRouteVia(const SockAddress &gateway, int ifindex) {
  struct in6_rtmsg route;
  memset(&route, 0, sizeof(route));
  memcpy(&route.rtmsg_gateway, gateway.ipv6Bytes(), sizeof(route.rtmsg_gateway));
  route.rtmsg_metric = kGatewayRouteMetric;
  route.rtmsg_flags = RTF_UP | RTF_GATEWAY;
  route.rtmsg_ifindex = ifindex;
  return route;
}

// 32 hex digits as eight groups of four, in canonical text; false otherwise.
bool canonicalIpv6(const char *digits, std::string *out) {
  if (strlen(digits) != 32)
    return false;
  char grouped[40];
  int at = 0;
  for (int i = 0; i < 32; ++i) {
    if (!isxdigit(static_cast<unsigned char>(digits[i])))
      return false;
    if (i > 0 && i % 4 == 0)
      grouped[at++] = ':';
    grouped[at++] = digits[i];
  }
  grouped[at] = '\0';
  struct in6_addr address;
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, grouped, &address) != 1 ||
      inet_ntop(AF_INET6, &address, text, sizeof(text)) == nullptr)
    return false;
  *out = text;
  return true;
}
} // namespace

int setIPv6Enabled(bool on) {
  return writeProcFile("/proc/sys/net/ipv6/conf/all/disable_ipv6", on ? "0" : "1", true);
}

int resolveIPv6Host(const char *host, SockAddress *out) {
  if (host == nullptr || out == nullptr)
    return -1;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET6;
  struct addrinfo *result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr)
    return -1;
  SockAddress found;
  if (result->ai_addrlen == sizeof(struct sockaddr_in6)) {
    memcpy(found.sockaddrPtr(), result->ai_addr, sizeof(struct sockaddr_in6));
    out->initCopy(found);
  }
  bool ok = result->ai_addrlen == sizeof(struct sockaddr_in6);
  freeaddrinfo(result);
  return ok ? 0 : -1;
}

int NetInterface::applyIPv6Config() {
  char path[96];
  const char *value = config::settings().isOn("ipv6_auto") ? "1" : "0";
  snprintf(path, sizeof(path), "/proc/sys/net/ipv6/conf/%s/autoconf", name_);
  if (writeProcFile(path, value, false)) {
    snprintf(path, sizeof(path), "/proc/sys/net/ipv6/conf/%s/accept_ra", name_);
    writeProcFile(path, value, false);
  }
  ipv6Address_ = parameterIpv6("ipv6_addr");
  ipv6PrefixLength_ = static_cast<int>(config::settings().intValue("ipv6_plen"));
  setIPv6Address(true);
  ipv6Gateway_ = parameterIpv6("ipv6_gate");
  setIPv6GatewayRoute(true);
  return 1;
}

int NetInterface::setIPv6Address(bool add) {
  SockAddress address = add ? parameterIpv6("ipv6_addr") : ipv6Address_;
  int prefix = add ? static_cast<int>(config::settings().intValue("ipv6_plen")) : ipv6PrefixLength_;
  if (!address.isIPv6() || !address.isSet())
    return 0;
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  Ipv6InterfaceRequest req;
  memset(&req, 0, sizeof(req));
  memcpy(&req.address, address.ipv6Bytes(), sizeof(req.address));
  req.prefixLength = static_cast<uint32_t>(prefix);
  req.ifindex = ipv6InterfaceIndex(fd, name_);
  int ok = req.ifindex > 0 && ioctl(fd, add ? SIOCSIFADDR : SIOCDIFADDR, &req) == 0;
  ::close(fd);
  return ok;
}

int NetInterface::setIPv6GatewayRoute(bool add) {
  SockAddress gateway = add ? parameterIpv6("ipv6_gate") : ipv6Gateway_;
  int prefix = add ? static_cast<int>(config::settings().intValue("ipv6_plen")) : ipv6PrefixLength_;
  if (!gateway.isIPv6() || !gateway.isSet())
    return 0;
  SockAddress resolved;
  if (resolveIPv6Host(gateway.text().c_str(), &resolved) != 0)
    return 0;
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  int ifindex = ipv6InterfaceIndex(fd, name_);
  // The gateway's prefix makes it reachable on the interface; the default
  // route then sends everything else through it. Added in that order (the
  // kernel takes a gateway only where a route reaches it) and removed in the
  // reverse one; each request is made even when the other failed, so a route
  // is never left behind. 1 when both succeeded.
  int ok = 0;
  if (ifindex > 0) {
    struct in6_rtmsg prefixRoute = prefixRouteOf(resolved, prefix, ifindex);
    struct in6_rtmsg defaultRoute = defaultRouteVia(resolved, ifindex);
    struct in6_rtmsg *order[2] = {&prefixRoute, &defaultRoute};
    if (!add)
      std::swap(order[0], order[1]);
    ok = 1;
    for (struct in6_rtmsg *route : order)
      if (ioctl(fd, add ? SIOCADDRT : SIOCDELRT, route) != 0)
        ok = 0;
  }
  ::close(fd);
  return ok;
}

bool parseIpv6RouteRow(const char *line, Ipv6RouteRow *row) {
  char destination[33];
  char nextHop[33];
  char device[16];
  unsigned destinationLength = 0, sourceLength = 0, metric = 0, references = 0, uses = 0, flags = 0;
  if (sscanf(line, "%32s%x%*s%x%32s%x%x%x%x%15s", destination, &destinationLength, &sourceLength, nextHop,
             &metric, &references, &uses, &flags, device) != 9)
    return false;
  if (!canonicalIpv6(destination, &row->destination) || !canonicalIpv6(nextHop, &row->nextHop))
    return false;
  row->prefixLength = static_cast<int>(destinationLength);
  row->flags = flags;
  row->device = device;
  return true;
}

int NetInterface::listIPv6Routes(PageVariableSink sink, void *context) {
  FILE *file = fopen("/proc/net/ipv6_route", "r");
  if (file == nullptr)
    return -1;
  char line[256];
  int rows = 0;
  while (fgets(line, sizeof(line), file) != nullptr) {
    Ipv6RouteRow row;
    if (!parseIpv6RouteRow(line, &row))
      break;
    if (!(row.flags & RTF_UP) || row.device != name_)
      continue;
    char name[32];
    char value[128];
    snprintf(name, sizeof(name), "ipv6_gatelist_%d", rows++);
    snprintf(value, sizeof(value), "%s/%d </td><td> %s", row.destination.c_str(), row.prefixLength,
             row.nextHop.c_str());
    if (sink != nullptr)
      sink(context, name, value);
  }
  fclose(file);
  char count[16];
  snprintf(count, sizeof(count), "%d", rows);
  if (sink != nullptr)
    sink(context, "ipv6_gatelist_#", count);
  return 0;
}

} // namespace vym::net
