// The IPv4 set-up of an interface from address values and the parameters.
#include <arpa/inet.h>
#include <net/if.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/netmask.h"
#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::net {

namespace {
// The bit of compat_id that lets restartIpSetup apply the IPv6 parameters.
constexpr uint32_t kCompatIPv6 = 0x80;

// The parameter's value as an address (the zero IPv4 address when it has none).
SockAddress parameterAddress(const char *name) {
  SockAddress value;
  std::string text = config::settings().text(name);
  if (!value.initText(text.c_str()))
    value.initIPv4Word(0);
  return value;
}

// Stores the value into the parameter when it differs from it.
void remember(const char *name, const SockAddress &value) {
  // Skipping an equal value avoids storing an unchanged parameter.
  if (parameterAddress(name).differs(value))
    config::settings().store(name, value.text().c_str());
}

} // namespace

SockAddress classMask(const SockAddress &addr) {
  SockAddress value;
  if (addr.isIPv6()) {
    fprintf(stderr, "! ERROR, mask() no valid call for IPv6 !\n");
    return value;
  }
  uint32_t first = ntohl(addr.ipv4Word()) >> 24;
  uint32_t mask = first < 128 ? 0xff000000u : first < 192 ? 0xffff0000u : first < 224 ? 0xffffff00u : 0;
  value.initIPv4Word(htonl(mask));
  return value;
}

int SockAddress::applyAsAddress(NetInterface &iface, const char *setBy, bool rememberIt) const {
  if (isIPv6())
    return 0;
  if (rememberIt)
    remember("ip_addr", *this);
  if (setBy != nullptr)
    config::settings().store("ip_setby", setBy);
  iface.setAddress(*this);
  if (!isLinkLocal() && config::settings().hasValue("ip_mask")) {
    parameterAddress("ip_mask").applyAsNetmask(iface, rememberIt);
    return 1;
  }
  return classMask(*this).applyAsNetmask(iface, rememberIt);
}

int SockAddress::applyAsNetmask(NetInterface &iface, bool rememberIt) const {
  if (isIPv6())
    return 0;
  // Whatever the mask came from (a reply on the network, a class, a
  // parameter), one with gaps is neither kept nor handed to the interface.
  if (!isContiguousNetmask(*this)) {
    fprintf(stderr, "netmask %s refused: its bits are not contiguous\n", str());
    return 0;
  }
  if (rememberIt)
    remember("ip_mask", *this);
  return iface.setNetmask(*this);
}

int SockAddress::applyAsGateway(NetInterface &iface, bool rememberIt) const {
  if (isIPv6())
    return 0;
  if (rememberIt)
    remember("ip_gate", *this);
  // Only a set, non-link-local gateway replaces the existing default route. The new route 0/0 via
  // the gateway goes on the interface's own device, and is on-link when the gateway is 0.
  uint32_t none = 0;
  if (isSet() && !isLinkLocal())
    iface.deleteDefaultRoute(&none);
  uint32_t gateway = ipv4Word();
  return iface.addRoute(&none, &gateway, &none, nullptr);
}

// Acts only when the address is link-local: it installs the on-link default route and stores 0 as
// ip_gate.
int NetInterface::applyLinkLocalRoute() {
  SockAddress current;
  if (!getAddress(&current) || !current.isLinkLocal())
    return 0;
  SockAddress onLink;
  onLink.initIPv4Word(0);
  return onLink.applyAsGateway(*this, true);
}

int NetInterface::restartIpSetup() {
  uint16_t flags = 0;
  if (!getFlags(&flags))
    return 0;
  // Both calls use the flags read once, so the interface goes down and comes back up with its
  // other flags unchanged.
  setFlags(flags & ~IFF_UP);
  setFlags(flags | IFF_UP);
  SockAddress address = parameterAddress("ip_addr");
  if (address.isLinkLocal()) {
    applyLinkLocalRoute();
    fprintf(stderr, "### ZeroConf IP:%s setup linklocal configuration ###\n", address.str());
  } else {
    if (config::settings().hasValue("ip_gate")) {
      SockAddress gateway = parameterAddress("ip_gate");
      gateway.applyAsGateway(*this, true);
      fprintf(stderr, "### Non Zeronf IP:%s setup default Gate:%s ###\n", address.str(), gateway.str());
    }
    if ((config::productInfo().compat_id & kCompatIPv6) && config::settings().isOn("ipv6"))
      applyIPv6Config();
  }
  // The VLAN slots are set up on both paths, after the plain interface's routes.
  setupVlans();
  return 1;
}

} // namespace vym::net
