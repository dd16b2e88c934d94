#include "vevevadezi/vym/core/net/ether_address.h"

#include <errno.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/sock_address.h"

namespace vym::net {

namespace {
// One "%x" conversion as scanf does it: blanks, an optional sign and "0x", hex
// digits. strtoul accepts exactly that and, unlike scanf, defines what happens
// on overflow. False when no number starts here.
bool scanHexGroup(const char *&p, unsigned long *value) {
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(p, &end, 16);
  if (end == p)
    return false;
  *value = v;
  p = end;
  return true;
}

int formatWith(const uint8_t *b, const char *pattern, char *buf, size_t size) {
  if (buf == nullptr || size == 0)
    return 0;
  int n = snprintf(buf, size, pattern, b[0], b[1], b[2], b[3], b[4], b[5]);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

const char kLowerPattern[] = "%02x:%02x:%02x:%02x:%02x:%02x";
const char kUpperPattern[] = "%02X:%02X:%02X:%02X:%02X:%02X";
} // namespace

EtherAddress &EtherAddress::initBytes(const uint8_t *six) {
  memmove(bytes, six, sizeof(bytes));
  return *this;
}

EtherAddress &EtherAddress::initMulticast(const SockAddress &group) {
  uint32_t word = group.ipv4Word();
  uint8_t octets[4];
  memcpy(octets, &word, sizeof(octets));
  bytes[0] = 0x01;
  bytes[1] = 0x00;
  bytes[2] = 0x5E;
  bytes[3] = octets[1] & 0x7F;
  bytes[4] = octets[2];
  bytes[5] = octets[3];
  return *this;
}

bool EtherAddress::initFromInterface(const char *ifname) {
  memset(bytes, 0, sizeof(bytes));
  const char *name = ifname ? ifname : "eth0";
  struct ifreq request;
  memset(&request, 0, sizeof(request));
  if (strlen(name) >= sizeof(request.ifr_name))
    return false;
  strncpy(request.ifr_name, name, sizeof(request.ifr_name) - 1);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool ok = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  close(fd);
  if (ok)
    memcpy(bytes, request.ifr_hwaddr.sa_data, sizeof(bytes));
  return ok;
}

bool EtherAddress::parse(const char *text) {
  if (text == nullptr)
    return false;
  unsigned long groups[6];
  int count = 0;
  const char *p = text;
  while (count < 6 && scanHexGroup(p, &groups[count])) {
    ++count;
    if (count < 6) {
      if (*p != ':')
        break;
      ++p;
    }
  }

  uint8_t parsed[6];
  if (count == 6) {
    for (int i = 0; i < 6; ++i)
      parsed[i] = static_cast<uint8_t>(groups[i] & 0xFF);
  } else if (count == 3) {
    memcpy(parsed, kMakerOui, 3);
    for (int i = 0; i < 3; ++i)
      parsed[3 + i] = static_cast<uint8_t>(groups[i] & 0xFF);
  } else {
    return false;
  }
  bool changed = memcmp(parsed, bytes, sizeof(bytes)) != 0;
  memcpy(bytes, parsed, sizeof(bytes));
  return changed;
}

bool EtherAddress::isSet() const {
  for (uint8_t b : bytes)
    if (b != 0)
      return true;
  return false;
}

bool EtherAddress::differs(const EtherAddress &other) const {
  return memcmp(bytes, other.bytes, sizeof(bytes)) != 0;
}

const char *EtherAddress::upperText() const {
  thread_local char text[kTextSize];
  formatWith(bytes, kUpperPattern, text, sizeof(text));
  return text;
}

int EtherAddress::format(char *buf, size_t size) const {
  return formatWith(bytes, kLowerPattern, buf, size);
}

int EtherAddress::print(FILE *file) const {
  char text[kTextSize];
  int length = format(text, sizeof(text));
  return fputs(text, file) < 0 ? -1 : length;
}

} // namespace vym::net
