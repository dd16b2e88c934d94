// SockAddress: an IPv4 or IPv6 socket address, laid out exactly like the system's
// sockaddr_in / sockaddr_in6, so a pointer to it goes to bind, connect, sendto,
// recvfrom, accept, getsockname and getpeername as it is.
//
//   offset 0   uint16  family (2 or 10), host order
//   offset 2   uint16  port, network order
//   offset 4   4 bytes IPv4 address (family 2) / flow information (family 10)
//   offset 8  16 bytes zero (family 2) / IPv6 address (family 10)
//   offset 24  uint32  zero (family 2) / scope id (family 10)
//
// The value operations never touch the port (only the socket code sets it), and
// equality ignores port and scope. The value has no lock: whoever shares one
// between threads guards it (parameters by their own mutex).
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/socket.h>

namespace vym::net {

struct EtherAddress;
class NetInterface;

class SockAddress {
public:
  // Room that format() needs at most, NUL included (the callers' buffers).
  static constexpr size_t kTextSize = 1025;
  static constexpr size_t kSize = 28;

  // All 28 bytes zero (family 0: no address).
  constexpr SockAddress() : bytes{} {}

  // An IPv4 value a.b.c.d with port 0, usable in constant initialisation.
  static constexpr SockAddress fromOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    SockAddress s;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    s.bytes[0] = AF_INET;
#else
    s.bytes[1] = AF_INET;
#endif
    s.bytes[4] = a;
    s.bytes[5] = b;
    s.bytes[6] = c;
    s.bytes[7] = d;
    return s;
  }

  // Builders. initIPv4Word and initOctets set the family and the address only.
  SockAddress &initAny(bool ipv6);
  SockAddress &initIPv4Word(uint32_t networkOrderWord);
  SockAddress &initOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Clears the value and takes family 10 with these 16 address bytes.
  SockAddress &initIPv6Bytes(const void *sixteen);
  // Clears the value, takes family 10 when the text holds a ':' (else 2) and
  // converts the text with inet_pton. False when the text is null (the IPv4
  // unspecified address) or no address of that family (the zero address).
  bool initText(const char *text);
  // A copy moves the family and the first 16 bytes of an IPv4 value, all 28
  // bytes of an IPv6 value.
  SockAddress &initCopy(const SockAddress &other);
  SockAddress &assign(const SockAddress &other) {
    return initCopy(other);
  }

  uint16_t family() const;
  bool isIPv6() const {
    return family() == AF_INET6;
  }
  // 169.254.0.0/16; never an IPv6 value.
  bool isLinkLocal() const;
  // Every non-IPv4 value; an IPv4 value whose last octet is 1..254, except 1.0.0.124.
  bool isHostAddress() const;
  // IPv6: any address byte non-zero; otherwise the IPv4 word is non-zero.
  bool isSet() const;
  // Same family and same address; port and scope are ignored.
  bool equals(const SockAddress &other) const;
  bool differs(const SockAddress &other) const {
    return !equals(other);
  }
  // The IPv4 address in network order: the word of an IPv4 value, the embedded
  // word of an IPv4-mapped IPv6 value (::ffff:a.b.c.d), else 0.
  uint32_t ipv4Word() const;

  // The port in host order, as the socket code set it.
  uint16_t port() const;
  void setPort(uint16_t hostOrderPort);

  // The address as the socket calls take it, and its length for the family.
  sockaddr *sockaddrPtr() {
    return reinterpret_cast<sockaddr *>(bytes);
  }
  const sockaddr *sockaddrPtr() const {
    return reinterpret_cast<const sockaddr *>(bytes);
  }
  socklen_t sockaddrLength() const {
    return isIPv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  }
  // The 16 address bytes of an IPv6 value (the IPv6 parameter's raw form).
  const uint8_t *ipv6Bytes() const {
    return bytes + 8;
  }
  // All 28 bytes, as they lie in memory.
  const uint8_t *raw() const {
    return bytes;
  }

  // Text forms. format writes the inet_ntop text, or "-error-" for another
  // family or a failed conversion, and returns its length (0 when size is 0).
  int format(char *buf, size_t size = kTextSize) const;
  // The text form into the file (the parameter file form); its length or -1.
  int print(FILE *file) const;
  // The text in one of 16 buffers of the calling thread, used in turn: valid
  // until the same thread has made 16 further calls.
  const char *str() const;
  // The text as an owned copy.
  std::string text() const;

  // Host name resolution: 1 when the host was a usable address literal or the
  // lookup found it (family and address taken, port kept), else 0. A failed
  // lookup clears everything but the family. See address_resolve.cpp.
  bool resolve(const char *host);
  // The same, asking for an IPv4 address only (for clients that speak IPv4
  // only, whatever the `ipv6` parameter says).
  bool resolveIPv4(const char *host);

  // The next IPv4 link-local candidate 169.254.A.B, derived from the previous
  // candidate of the process and the interface's MAC; ifaceMac is null when the
  // interface's MAC could not be read (then eth0's is used). Sets the family and
  // the address only.
  SockAddress &initZeroConf(const EtherAddress *ifaceMac);

  // IPv4 set-up of an interface from this value (net_interface_setup.cpp);
  // all give 0 for an IPv6 value. With remember the value is stored into its
  // parameter (ip_addr, ip_mask, ip_gate) when it differs.
  // applyAsAddress: the address, then ip_mask (the class mask for a link-local
  // address or without ip_mask); setBy goes into ip_setby.
  int applyAsAddress(NetInterface &iface, const char *setBy, bool remember) const;
  int applyAsNetmask(NetInterface &iface, bool remember) const;
  // The default route via this gateway (on-link for 0.0.0.0), replacing the
  // interface's default route when the gateway is set and not link-local.
  int applyAsGateway(NetInterface &iface, bool remember) const;

private:
  void setFamily(uint16_t family);
  bool resolveFamily(const char *host, bool ipv4Only);

  alignas(4) uint8_t bytes[kSize];
};

static_assert(sizeof(SockAddress) == 28, "SockAddress has the size of sockaddr_in6");
static_assert(sizeof(sockaddr_in6) == 28, "sockaddr_in6 is 28 bytes");
static_assert(offsetof(sockaddr_in6, sin6_port) == 2 && offsetof(sockaddr_in, sin_port) == 2,
              "the port follows the family");
static_assert(offsetof(sockaddr_in, sin_addr) == 4, "the IPv4 address lies at offset 4");
static_assert(offsetof(sockaddr_in6, sin6_flowinfo) == 4, "the flow information lies at offset 4");
static_assert(offsetof(sockaddr_in6, sin6_addr) == 8, "the IPv6 address lies at offset 8");
static_assert(offsetof(sockaddr_in6, sin6_scope_id) == 24, "the scope id lies at offset 24");

// The classful netmask of an IPv4 address: first octet below 128 gives
// 255.0.0.0, below 192 255.255.0.0, below 224 255.255.255.0, else the unset
// value (also for an IPv6 value, which is reported on stderr).
SockAddress classMask(const SockAddress &addr);

// Process-wide group addresses (port 0), constant from before any code runs.
extern const SockAddress allHostsGroup; // 224.0.0.1
extern const SockAddress svrlocGroup;   // 224.0.1.22
extern const SockAddress mdnsGroup;     // 224.0.0.251

// The link-local candidate that follows `previous` for an interface with this
// MAC. Candidates are given as (third octet << 8) | fourth octet of 169.254.x.y;
// `previous` is 0 before the first one. A third octet of 0 or 255 (the reserved
// first and last /24 of the range) is never returned.
uint16_t nextZeroConfOctets(const EtherAddress &mac, uint16_t previous);

// The parameters `dns` and `ipv6`, asked at each lookup. The parameter store
// installs them at start-up; until then both count as on (their defaults).
using ResolverSettingFn = bool (*)();
void setResolverSettings(ResolverSettingFn dnsOn, ResolverSettingFn ipv6On);
bool resolverSettingsInstalled();

// The name lookup behind resolve: fills *out with the first address found for
// the host (family and address), IPv6 first when ipv6 is set, then IPv4.
using HostLookupFn = bool (*)(const char *host, bool ipv6, SockAddress *out);
// The system's lookup (getaddrinfo).
bool lookupHostAddress(const char *host, bool ipv6, SockAddress *out);
// Tests only: replaces the lookup (null restores the system's).
void setHostLookupForTesting(HostLookupFn lookup);

} // namespace vym::net
