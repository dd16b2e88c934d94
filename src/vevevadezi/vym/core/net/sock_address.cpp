/*
 * Stores an IPv4 or IPv6 address in a 28-byte array shaped like sockaddr_in6, reading and writing
 * its fields at fixed offsets. Builders set the family and the address bytes, and queries branch
 * on the stored family. The text forms all go through format and inet_ntop; str hands out buffers
 * from a per-thread ring. Link-local candidates come from hashing the MAC with the previous
 * candidate, which a process-wide atomic keeps so that successive calls step through a sequence.
 */
#include "vevevadezi/vym/core/net/sock_address.h"

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <string.h>

#include "vevevadezi/vym/core/net/ether_address.h"

namespace vym::net {

// Built by the constexpr fromOctets, so these values are constant-initialised and already valid
// for code that runs during static initialisation.
const SockAddress allHostsGroup = SockAddress::fromOctets(224, 0, 0, 1);
const SockAddress svrlocGroup = SockAddress::fromOctets(224, 0, 1, 22);
const SockAddress mdnsGroup = SockAddress::fromOctets(224, 0, 0, 251);

namespace {
constexpr size_t kFamilyOffset = 0;
constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4Offset = 4;
constexpr size_t kIPv6Offset = 8;
// This covers the family, port, IPv4 address and the eight zero bytes that end a sockaddr_in;
// initCopy moves this much for a non-IPv6 value.
constexpr size_t kIPv4CopySize = 16;

// "-error-" or an inet_ntop text: INET6_ADDRSTRLEN covers both.
constexpr size_t kRingTextSize = INET6_ADDRSTRLEN;
constexpr int kRingSlots = 16;
const char kErrorText[] = "-error-";

struct TextRing {
  char slots[kRingSlots][kRingTextSize];
  unsigned next = 0;
};

// One ring per thread, on the heap: static thread-local storage would be carved
// out of every task's small stack.
TextRing &threadTextRing() {
  thread_local std::unique_ptr<TextRing> ring;
  if (!ring)
    ring.reset(new TextRing());
  return *ring;
}

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The previous link-local candidate of the process, (third << 8) | fourth.
std::atomic<uint16_t> previousZeroConf{0};

// One step of the candidate hash, in unsigned arithmetic so that the shift of
// a negative value is defined; the result is the two's complement bit pattern.
uint32_t hashStep(uint32_t h, uint8_t macByte) {
  // Sign-extends the byte as int8_t: 0x80 becomes 0xFFFFFF80, while 0x7F stays 0x7F.
  uint32_t m = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(macByte)));
  return m ^ ((h + m) << 1);
}

// hash % 253 + 1 with the signed remainder, cut to the low 8 bits.
uint8_t candidateOctet(uint32_t h) {
  int32_t signedHash = static_cast<int32_t>(h);
  // The remainder keeps the hash's sign, so the sum can be zero or negative before the mask: a
  // signed hash of -5 gives -5 + 1 = -4, masked to 252.
  return static_cast<uint8_t>((signedHash % 253 + 1) & 0xFF);
}

uint16_t zeroConfStep(const EtherAddress &mac, uint16_t previous) {
  uint32_t prevA = previous >> 8;
  uint32_t prevB = previous & 0xFF;
  // Both running hashes start from the previous candidate's octets, so each call yields a
  // different successor; with previous 0, hA starts at 0xFFFFFFFF and hB at 0.
  uint32_t hA = ~prevA ^ prevB;
  uint32_t hB = prevA;
  // hA takes MAC bytes 1 to 5 in order and hB the same bytes from 5 down to 1; byte 0 is not used.
  for (int i = 1; i <= 5; ++i) {
    hA = hashStep(hA, mac.bytes[i]);
    hB = hashStep(hB, mac.bytes[6 - i]);
  }
  return static_cast<uint16_t>(candidateOctet(hA) << 8 | candidateOctet(hB));
}

bool reservedThirdOctet(uint16_t candidate) {
  uint8_t a = candidate >> 8;
  return a == 0 || a == 255;
}
} // namespace

uint16_t SockAddress::family() const {
  uint16_t f;
  memcpy(&f, bytes + kFamilyOffset, sizeof(f));
  return f;
}

void SockAddress::setFamily(uint16_t f) {
  memcpy(bytes + kFamilyOffset, &f, sizeof(f));
}

uint16_t SockAddress::port() const {
  uint16_t p;
  memcpy(&p, bytes + kPortOffset, sizeof(p));
  return ntohs(p);
}

void SockAddress::setPort(uint16_t hostOrderPort) {
  uint16_t p = htons(hostOrderPort);
  memcpy(bytes + kPortOffset, &p, sizeof(p));
}

SockAddress &SockAddress::initAny(bool ipv6) {
  memset(bytes, 0, sizeof(bytes));
  setFamily(ipv6 ? AF_INET6 : AF_INET);
  return *this;
}

SockAddress &SockAddress::initIPv4Word(uint32_t networkOrderWord) {
  setFamily(AF_INET);
  memcpy(bytes + kIPv4Offset, &networkOrderWord, sizeof(networkOrderWord));
  return *this;
}

SockAddress &SockAddress::initOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  setFamily(AF_INET);
  bytes[kIPv4Offset] = a;
  bytes[kIPv4Offset + 1] = b;
  bytes[kIPv4Offset + 2] = c;
  bytes[kIPv4Offset + 3] = d;
  return *this;
}

SockAddress &SockAddress::initIPv6Bytes(const void *sixteen) {
  memset(bytes, 0, sizeof(bytes));
  setFamily(AF_INET6);
  memcpy(bytes + kIPv6Offset, sixteen, 16);
  return *this;
}

bool SockAddress::initText(const char *text) {
  memset(bytes, 0, sizeof(bytes));
  if (text == nullptr) {
    setFamily(AF_INET);
    return false;
  }
  bool ipv6 = strchr(text, ':') != nullptr;
  setFamily(ipv6 ? AF_INET6 : AF_INET);
  uint8_t *field = bytes + (ipv6 ? kIPv6Offset : kIPv4Offset);
  if (inet_pton(ipv6 ? AF_INET6 : AF_INET, text, field) == 1)
    return true;
  // On failure the address field is cleared, so a false result leaves the zero address of the
  // chosen family.
  memset(field, 0, ipv6 ? 16 : 4);
  return false;
}

SockAddress &SockAddress::initCopy(const SockAddress &other) {
  if (&other != this)
    memcpy(bytes, other.bytes, other.isIPv6() ? kSize : kIPv4CopySize);
  return *this;
}

bool SockAddress::isLinkLocal() const {
  return family() == AF_INET && bytes[kIPv4Offset] == 169 && bytes[kIPv4Offset + 1] == 254;
}

bool SockAddress::isHostAddress() const {
  if (family() != AF_INET)
    return true;
  const uint8_t *a = bytes + kIPv4Offset;
  if (a[0] == 1 && a[1] == 0 && a[2] == 0 && a[3] == 124)
    return false;
  return a[3] >= 1 && a[3] <= 254;
}

bool SockAddress::isSet() const {
  if (isIPv6()) {
    for (size_t i = 0; i < 16; ++i)
      if (bytes[kIPv6Offset + i] != 0)
        return true;
    return false;
  }
  // This also covers family 0 and any other non-IPv6 family, for which ipv4Word yields 0, so an
  // all-zero value is not set.
  return ipv4Word() != 0;
}

bool SockAddress::equals(const SockAddress &other) const {
  if (family() != other.family())
    return false;
  if (isIPv6())
    return memcmp(bytes + kIPv6Offset, other.bytes + kIPv6Offset, 16) == 0;
  return memcmp(bytes + kIPv4Offset, other.bytes + kIPv4Offset, 4) == 0;
}

uint32_t SockAddress::ipv4Word() const {
  uint32_t word = 0;
  if (family() == AF_INET)
    memcpy(&word, bytes + kIPv4Offset, sizeof(word));
  else if (isIPv6() && memcmp(bytes + kIPv6Offset, kMappedPrefix, sizeof(kMappedPrefix)) == 0)
    memcpy(&word, bytes + kIPv6Offset + 12, sizeof(word));
  return word;
}

int SockAddress::format(char *buf, size_t size) const {
  if (buf == nullptr || size == 0)
    return 0;
  char text[INET6_ADDRSTRLEN];
  const char *result = nullptr;
  if (family() == AF_INET)
    result = inet_ntop(AF_INET, bytes + kIPv4Offset, text, sizeof(text));
  else if (isIPv6())
    result = inet_ntop(AF_INET6, bytes + kIPv6Offset, text, sizeof(text));
  // An unknown family leaves result null, as does a failed inet_ntop; both produce the error text.
  if (result == nullptr)
    result = kErrorText;
  // Truncates to size - 1 characters so the NUL always fits; the returned length is what was
  // written, not the length of the full text.
  size_t length = strnlen(result, size - 1);
  memcpy(buf, result, length);
  buf[length] = '\0';
  return static_cast<int>(length);
}

int SockAddress::print(FILE *file) const {
  char text[kRingTextSize];
  int length = format(text, sizeof(text));
  return fputs(text, file) < 0 ? -1 : length;
}

const char *SockAddress::str() const {
  TextRing &ring = threadTextRing();
  // The index advances before writing, so a thread's first call fills slot 1 and its seventeenth
  // call reuses the slot of its first.
  ring.next = (ring.next + 1) % kRingSlots;
  char *slot = ring.slots[ring.next];
  format(slot, kRingTextSize);
  return slot;
}

std::string SockAddress::text() const {
  char text[kRingTextSize];
  int length = format(text, sizeof(text));
  return std::string(text, static_cast<size_t>(length));
}

uint16_t nextZeroConfOctets(const EtherAddress &mac, uint16_t previous) {
  uint16_t candidate = zeroConfStep(mac, previous);
  // The first and last /24 of 169.254/16 are reserved: derive further until the
  // candidate leaves them. A handful of steps always suffice in practice; the
  // bound keeps a pathological MAC from looping, and the fold keeps the result valid.
  for (int steps = 0; reservedThirdOctet(candidate) && steps < 256; ++steps)
    candidate = zeroConfStep(mac, candidate);
  // This fold handles a candidate still reserved after the bound: a third octet of 0 becomes 1 and
  // 255 becomes 2, with the fourth octet kept.
  if (reservedThirdOctet(candidate))
    candidate = static_cast<uint16_t>(((candidate >> 8) % 254 + 1) << 8 | (candidate & 0xFF));
  return candidate;
}

SockAddress &SockAddress::initZeroConf(const EtherAddress *ifaceMac) {
  EtherAddress mac;
  if (ifaceMac != nullptr)
    mac = *ifaceMac;
  else
    mac.initFromInterface(nullptr);
  // Only start-up and the link-local claim ask, one at a time; the exchange
  // still keeps two callers from deriving the same successor.
  uint16_t previous = previousZeroConf.load();
  uint16_t candidate;
  // When the race is lost, compare_exchange_weak reloads previous with the value another caller
  // stored, and the candidate is derived again from it; a spurious failure only repeats the same
  // derivation.
  do {
    candidate = nextZeroConfOctets(mac, previous);
  } while (!previousZeroConf.compare_exchange_weak(previous, candidate));
  // The candidate's high byte is the third octet; for example, 0x0A3C gives 169.254.10.60.
  return initOctets(169, 254, static_cast<uint8_t>(candidate >> 8), static_cast<uint8_t>(candidate & 0xFF));
}

} // namespace vym::net
