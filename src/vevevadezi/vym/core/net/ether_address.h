// EtherAddress: a 6-byte Ethernet (MAC) address in wire order. All zero means
// "unknown". No lock: whoever shares a value between threads guards it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace vym::net {

class SockAddress;

// The maker's prefix that completes a MAC text of three groups.
constexpr uint8_t kMakerOui[3] = {0x0E, 0x4D, 0x7A};

struct EtherAddress {
  // "xx:xx:xx:xx:xx:xx" and its NUL.
  static constexpr size_t kTextSize = 18;

  uint8_t bytes[6] = {};

  EtherAddress &initBytes(const uint8_t *six);
  EtherAddress &initCopy(const EtherAddress &other) { return initBytes(other.bytes); }
  EtherAddress &assign(const EtherAddress &other) { return initBytes(other.bytes); }
  // The multicast MAC of an IPv4 group: 01:00:5E, then the group's second octet
  // masked with 0x7F, its third and its fourth octet.
  EtherAddress &initMulticast(const SockAddress &group);
  // Clears the value, then reads the hardware address of the interface (null
  // means "eth0") with SIOCGIFHWADDR. False, with the value zero, when the
  // interface cannot be asked.
  bool initFromInterface(const char *ifname);

  // Parses "%x:%x:%x:%x:%x:%x" (each byte the low 8 bits of its group) or three
  // groups that follow the maker's prefix. Any other count stores nothing.
  // Returns whether a byte changed.
  bool parse(const char *text);

  bool isSet() const;
  bool differs(const EtherAddress &other) const;

  // "XX:XX:XX:XX:XX:XX" in a buffer of the calling thread, valid until its next call.
  const char *upperText() const;
  // "xx:xx:xx:xx:xx:xx" into buf; the length written (0 when size is 0).
  int format(char *buf, size_t size = kTextSize) const;
  // The lower-case text into the file (the parameter file form); its length or -1.
  int print(FILE *file) const;
};

} // namespace vym::net
