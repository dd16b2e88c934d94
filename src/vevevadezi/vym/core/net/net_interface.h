// NetInterface: the daemon's handle on one network interface, "eth0" (cable)
// or "wlan0" (Wi-Fi).
//
// Through it the daemon brings the interface up, sets the IPv4 address,
// netmask and default route, keeps the IPv4 addresses of the VLANs in 21
// slots, sets up IPv6, joins link-layer multicast filters, reads the link
// through the PHY and writes "/etc/resolv.conf". Requests return 1 on success
// and 0 on failure; a null device name means the interface's own name.
//
// PHY registers and VLAN devices go through their seams (phy_access.h,
// vlan_control.h); everything else is a plain interface request on the
// control socket. `lock` serialises the requests that change or read shared
// state; setAddress broadcasts while holding it, so the lock order is an
// interface lock before the registry's TLOCK, never the reverse.
#pragma once

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::text {
class ByteBuffer;
} // namespace vym::text

namespace vym::net {

// The IPv4 state of one VLAN address: addresses in network order, address 0
// when the slot is free. vlanId is negative for the untagged interface;
// aliasIndex is -1 for the device's own address and 0 or more for the alias
// label "<device>:<aliasIndex>".
struct InterfaceSlot {
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  int32_t vlanId = -1;
  int32_t aliasIndex = -1;
};

class NetInterface {
public:
  static constexpr int kSlots = 21;
  static constexpr int kMaxVlanId = 4096;
  static constexpr int kMaxAlias = 99;
  // Device names: at most 15 characters and the NUL.
  static constexpr size_t kNameSize = 16;

  explicit NetInterface(const char *name);
  ~NetInterface();
  NetInterface(const NetInterface &) = delete;
  NetInterface &operator=(const NetInterface &) = delete;

  const char *name() const { return name_; }
  int controlFd() const { return ctlFd_; }

  // Basic requests.
  int openControlSocket();
  int getFlags(uint16_t *flags, const char *dev = nullptr);
  int setFlags(int flags, const char *dev = nullptr);
  // 1 when IFF_UP and, with `running`, also IFF_RUNNING are set.
  int isUp(const char *dev, bool running);
  int isRunning();
  // arp_ignore 1 for "all" and "default", then
  // IFF_UP|IFF_BROADCAST|IFF_RUNNING|IFF_MULTICAST.
  int bringUp(const char *dev = nullptr);
  // Clears IFF_UP, keeping the other flags.
  int bringDown(const char *dev = nullptr);
  // The device name of a VLAN and alias: the name, ".<vlanId>" for ids 0 to
  // 4096, ":<alias>" for 0 to 99, cut to 15 characters. out holds kNameSize
  // bytes; returns the length.
  int deviceName(char *out, int vlanId, int alias) const;
  // SIOCSIFVLAN through the seam; ids above 4096 are refused.
  int addVlan(unsigned vlanId);
  int removeVlan(const char *dev);
  // The IPv4 address of dev, or of the interface's device of vlanId (the
  // plain interface for a negative id); out is left as it was on failure.
  bool getAddress(SockAddress *out, const char *dev = nullptr, int vlanId = -1);
  // Sets the address; nothing when it is already set. A change of an address
  // that was set broadcasts MsgAddressChanged; the network LED follows. 1.
  int setAddress(const SockAddress &addr, const char *dev = nullptr);
  // Applies only an IPv4 mask whose last octet is even.
  int setNetmask(const SockAddress &mask, const char *dev = nullptr);
  int readMac(EtherAddress *out);
  // A route dst/mask via gateway (on-link for a gateway of 0) on dev; metric
  // 5 on a VLAN device (a name with a '.').
  int addRoute(const uint32_t *dst, const uint32_t *gateway, const uint32_t *mask, const char *dev);
  int deleteDefaultRoute(const uint32_t *gateway);
  // Joins the group's multicast MAC on the interface or its VLAN device.
  int addMulticastMac(const SockAddress &group, int vlanId);
  // The gratuitous ARP of ip on the interface, from its own MAC.
  int sendGratuitousArp(const SockAddress &ip);

  // VLAN address slots (0 to kSlots - 1). configureSlot: 1 changed, 0 the
  // slot already held these values (or the slot or VLAN id is bad).
  int configureSlot(int slot, const SockAddress &addr, const SockAddress &mask, const SockAddress &gateway,
                    int vlanId);
  // 1 released, 0 the slot was free (a free slot is never touched).
  int releaseSlot(int slot);
  // Releases slots 0 to the product's USB port count.
  void releaseAllSlots();
  // The IPv4 VLANs from the parameters: slot 0 the management VLAN
  // (`ip4vlan_mgmt`), slot n the VLAN of USB port n; one MsgConfigChanged
  // broadcast when any slot changed. 0 without the product's VLAN feature
  // (nothing changes), else 1. One caller at a time.
  int setupVlans();
  // A copy of a slot (free for a bad index).
  InterfaceSlot slot(int index) const;

  // IPv4 set-up from the parameters.
  int applyLinkLocalRoute();
  int restartIpSetup();

  // IPv6.
  int applyIPv6Config();
  int setIPv6Address(bool add);
  // The routes of the IPv6 gateway on the interface: to its prefix (metric
  // 1) and the default route through it (metric 1). With add false, the
  // routes of the gateway that applyIPv6Config installed go. 1 when both
  // requests succeeded.
  int setIPv6GatewayRoute(bool add);
  // The routes of this interface from "/proc/net/ipv6_route" as page
  // variables "ipv6_gatelist_<n>" and the count "ipv6_gatelist_#"; 0, or -1
  // when the file cannot be read.
  using PageVariableSink = void (*)(void *context, const char *name, const char *value);
  int listIPv6Routes(PageVariableSink sink, void *context);

  // Link and PHY.
  // 1 when the PHY of phy0_addr (and on product 353 also PHY 0) has link;
  // the mask gets bit (1 << address) for each. A failed read gives 0 and
  // leaves the mask alone.
  int readLinkState(uint32_t *portMask);
  int miiRegister(bool write, int reg, uint16_t *value);
  // Clause-45 register through the clause-22 registers 13 and 14.
  int mmdRegister(int devad, int reg, bool write, uint16_t *value);
  // Whether register 0's bit 0x4000 can be toggled (the PHY answers).
  int testPhyAccess();
  // The driver's statistics: 20 + 40n bytes, the GSTRINGS request with n
  // names of 32 bytes, then the GSTATS request with n 64-bit counters.
  int readEthtoolStats(text::ByteBuffer &buffer, const char *dev = nullptr);

private:
  const char *dev(const char *given) const { return given != nullptr ? given : name_; }
  // Unlocked forms of the requests that callers holding `lock_` use.
  int getFlagsLocked(uint16_t *flags, const char *dev);
  int setFlagsLocked(int flags, const char *dev);
  bool getAddressLocked(SockAddress *out, const char *dev);
  int ipv4Request(unsigned long request, const char *dev, uint32_t address, const char *tag);
  int routeRequest(unsigned long request, uint32_t dst, uint32_t gateway, uint32_t mask, const char *dev);
  int vlanDeviceExists(int vlanId);

  const char *name_;
  int ctlFd_ = -1;
  std::mutex lock_;
  InterfaceSlot slots_[kSlots];
  // What applyIPv6Config installed, for the removal at shutdown.
  SockAddress ipv6Address_;
  int ipv6PrefixLength_ = 0;
  SockAddress ipv6Gateway_;
};

// Copies a device name into a field of size bytes: cut to size - 1
// characters and always terminated.
void copyDeviceName(char *dst, size_t size, const char *src);

// The two process-wide interface objects.
extern NetInterface eth0Interface;
extern NetInterface wlan0Interface;
// The interface through which the device is managed: eth0, or wlan0 when
// start-up chooses Wi-Fi as the medium.
extern std::atomic<NetInterface *> activeInterface;

// What shows whether the device has a usable address (the network LED of the
// board). setAddress reports every address it applies: usable is false for
// none or a link-local one. The daemon installs the board's indicator; until
// then (and with null) nothing is shown.
class AddressIndicator {
public:
  virtual ~AddressIndicator() = default;
  virtual void showAddress(bool usable) = 0;
};
void setAddressIndicator(AddressIndicator *indicator);
// The indicator installed, or null.
AddressIndicator *addressIndicator();

// "0"/"1" into /proc/sys/net/ipv6/conf/all/disable_ipv6 (on writes "0").
int setIPv6Enabled(bool on);
// getaddrinfo with AF_INET6; 0 with the first address in out, else -1.
int resolveIPv6Host(const char *host, SockAddress *out);

// One row of "/proc/net/ipv6_route" as listIPv6Routes shows it.
struct Ipv6RouteRow {
  std::string destination; // canonical text
  int prefixLength = 0;
  std::string nextHop; // canonical text
  unsigned flags = 0;
  std::string device;
};
// Parses one row; false when it does not have the form of the file (the
// listing then ends).
bool parseIpv6RouteRow(const char *line, Ipv6RouteRow *row);

} // namespace vym::net
