/*
 * Implements the address parameters, each keeping its value under the parameter's Guard and
 * setting the modified mark only when a store really changes it. Text arrives through validate, a
 * syntax check that stores nothing, and store, which makes a bounded copy, parses it and hands it
 * to setAddress. SNMP arrives through snmpCheck and then snmpApply, while keepUndo and restoreUndo
 * save and put back the value and mark around them. Ip6Address reuses the Ip4Address storage with
 * family AF_INET6 and replaces only the text check and the SNMP form. Netmask parameters,
 * recognised by "mask" in the name, also need a contiguous mask on every path that reaches takes.
 */
#include "vevevadezi/vym/params/address_param.h"

#include <arpa/inet.h>
#include <string.h>

#include "vevevadezi/vym/core/net/netmask.h"
#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::params {

namespace {

// Reads one number as "%d" would (blanks, a sign, digits); the value saturates
// far above any octet. Returns the position after it, or null without digits.
const unsigned char *scanDecimal(const unsigned char *p, long *out) {
  while (text::isAsciiSpace(*p))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  // A sign with no digit after it, or an empty field, gives null, which validate turns into 0.
  if (*p < '0' || *p > '9')
    return nullptr;
  long v = 0;
  // Once v reaches 100000, later digits are still consumed but no longer added: "99999999999"
  // stops at 999999 without overflow and still fails the 0 to 255 check.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 100000)
      v = v * 10 + (*p - '0');
  *out = negative ? -v : v;
  return p;
}

// Reads one number as "%x" would (blanks, an optional 0x, hex digits); the value
// saturates far above any byte. Returns the position after it, or null.
const unsigned char *scanHex(const unsigned char *p, long *out) {
  while (text::isAsciiSpace(*p))
    ++p;
  // The 0x prefix is skipped only when a hex digit follows, so in "0xg" the 0 is read as the value
  // and scanning stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && text::hexDigit(p[2]) >= 0)
    p += 2;
  if (text::hexDigit(*p) < 0)
    return nullptr;
  long v = 0;
  for (; text::hexDigit(*p) >= 0; ++p)
    if (v < 0x100000)
      v = v * 16 + text::hexDigit(*p);
  *out = v;
  return p;
}

// A terminated copy of the first len bytes (len -1: the whole text); false when
// the text is null or longer than an address text can be.
bool boundedCopy(const char *text, int len, std::string *out) {
  if (text == nullptr)
    return false;
  size_t n = len < 0 ? strlen(text) : static_cast<size_t>(len);
  // Texts over 64 bytes are refused before anything is copied.
  if (n > 64)
    return false;
  out->assign(text, n);
  // Fails when a NUL lies inside the first n bytes, since the terminated copy would then be
  // shorter than n.
  return strlen(out->c_str()) == n;
}

} // namespace

// ---- Ip4Address

Ip4Address::Ip4Address(const char *name, const net::SockAddress &address, uint32_t flags)
    : Param(name, flags), family_(AF_INET) {
  // Only an IPv4 initial value is kept, with its port cleared; any other family leaves the
  // any-address set by initAny(false).
  if (address.family() == AF_INET) {
    value_.initCopy(address);
    value_.setPort(0);
  } else {
    value_.initAny(false);
  }
}

Ip4Address::Ip4Address(const char *name, uint32_t flags, uint16_t family)
    : Param(name, flags), family_(family) {
  value_.initAny(family == AF_INET6);
}

bool Ip4Address::parse(const char *text, net::SockAddress *out) const {
  // A text of the other family parses but is refused here, so an IPv6 text never lands in an IPv4
  // parameter.
  return out->initText(text) && out->family() == family_;
}

net::SockAddress Ip4Address::address() const {
  Guard g(*this);
  return value_;
}

// A netmask parameter ("ip_mask", "ip4vlan_mask_N") takes only contiguous
// masks, whoever sets it (form, SNMP, mail, DHCP): the interface would refuse
// any other at start.
bool Ip4Address::takes(const net::SockAddress &a) const {
  if (a.family() != family_)
    return false;
  // IPv6 parameters, and IPv4 ones without "mask" in their name, take any address of their family.
  return family_ != AF_INET || strstr(name(), "mask") == nullptr || net::isContiguousNetmask(a);
}

int Ip4Address::setAddress(const net::SockAddress &a) {
  if (!takes(a))
    return 0;
  Guard g(*this);
  // An equal value returns 0 just like a refused one, and leaves the modified mark as it was.
  if (value_.equals(a))
    return 0;
  value_.initCopy(a);
  value_.setPort(0);
  modified_.store(1);
  return 1;
}

int Ip4Address::isLinkLocal() const {
  Guard g(*this);
  return value_.isLinkLocal();
}

int Ip4Address::validate(const char *text) const {
  if (text == nullptr)
    return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.')
      return 0;
    long v;
    p = scanDecimal(p, &v);
    if (p == nullptr || v < 0 || v > 255)
      return 0;
  }
  net::SockAddress a;
  return strstr(name(), "mask") == nullptr || !parse(text, &a) || takes(a);
}

int Ip4Address::store(const char *text, int len) {
  std::string copy;
  net::SockAddress a;
  if (!boundedCopy(text, len, &copy) || !parse(copy.c_str(), &a))
    return 0;
  return setAddress(a);
}

std::string Ip4Address::toText() const {
  return address().text();
}

int Ip4Address::hasValue() const {
  Guard g(*this);
  return value_.isSet();
}

int Ip4Address::snmpBytes(std::string &out) const {
  net::SockAddress a = address();
  if (a.family() == AF_INET) {
    // The word's four bytes go out in the order they sit in memory.
    uint32_t word = a.ipv4Word();
    out.assign(reinterpret_cast<const char *>(&word), sizeof word);
    return 1;
  }
  if (a.family() == AF_INET6) {
    out.assign(reinterpret_cast<const char *>(a.ipv6Bytes()), 16);
    return 1;
  }
  return 0;
}

int Ip4Address::snmpCheck(const void *value, int type, size_t len) const {
  if (type != SnmpType::IpAddress)
    return SnmpError::WrongType;
  if (len != 4 || value == nullptr)
    return SnmpError::WrongLength;
  uint32_t word;
  memcpy(&word, value, sizeof word);
  net::SockAddress a;
  a.initIPv4Word(word);
  // The four bytes become an IPv4 address and pass only if takes accepts it, so a non-contiguous
  // mask gives WrongValue.
  return takes(a) ? SnmpError::NoError : SnmpError::WrongValue;
}

int Ip4Address::snmpApply(const void *value, int, size_t len) {
  if (len != 4 || value == nullptr)
    return SnmpError::WrongLength;
  uint32_t word;
  memcpy(&word, value, sizeof word);
  net::SockAddress a;
  a.initIPv4Word(word);
  // The result of setAddress is not checked: an equal value still answers NoError, and refusal is
  // left to snmpCheck.
  setAddress(a);
  return SnmpError::NoError;
}

void Ip4Address::keepUndo(SnmpUndo &u) const {
  Guard g(*this);
  // Value and modified mark are saved together so that restoreUndo puts both back.
  u.address = value_;
  u.modified = modified_.load();
}

void Ip4Address::restoreUndo(const SnmpUndo &u) {
  Guard g(*this);
  value_ = u.address;
  modified_.store(u.modified);
}

// ---- Ip6Address

Ip6Address::Ip6Address(const char *name, const char *text, uint32_t flags)
    : Ip4Address(name, flags, AF_INET6) {
  net::SockAddress a;
  // On a text that does not parse, the value keeps the "::" the base constructor set and the text
  // is reported on stderr.
  if (parse(text, &a))
    value_ = a;
  else
    fprintf(stderr, "ERROR: Ip6Address initialization faild with:[%s]!\n", text != nullptr ? text : "(null)");
}

int Ip6Address::validate(const char *text) const {
  in6_addr scratch;
  return text != nullptr && inet_pton(AF_INET6, text, &scratch) == 1;
}

int Ip6Address::snmpCheck(const void *value, int type, size_t len) const {
  if (type != SnmpType::OctetString)
    return SnmpError::WrongType;
  if (len > kMaxSnmpText)
    return SnmpError::WrongLength;
  // Counted, not terminated: parse a terminated copy.
  std::string copy = len > 0 && value != nullptr ? std::string(static_cast<const char *>(value), len) : "";
  net::SockAddress a;
  // A null value with a nonzero length gives an empty copy, which fails the size test; a text that
  // does not parse is reported as WrongType.
  if (copy.size() != len || !parse(copy.c_str(), &a))
    return SnmpError::WrongType;
  return SnmpError::NoError;
}

int Ip6Address::snmpApply(const void *value, int, size_t len) {
  if (len > kMaxSnmpText)
    return SnmpError::WrongLength;
  std::string copy = len > 0 && value != nullptr ? std::string(static_cast<const char *>(value), len) : "";
  net::SockAddress a;
  if (copy.size() != len || !parse(copy.c_str(), &a))
    return SnmpError::WrongType;
  setAddress(a);
  return SnmpError::NoError;
}

// ---- MacAddress

MacAddress::MacAddress(const char *name, const net::EtherAddress &value, uint32_t flags)
    : Param(name, flags) {
  value_.initCopy(value);
}

net::EtherAddress MacAddress::address() const {
  Guard g(*this);
  return value_;
}

int MacAddress::setAddress(const net::EtherAddress &a) {
  Guard g(*this);
  if (!value_.differs(a))
    return 0;
  value_.initCopy(a);
  modified_.store(1);
  return 1;
}

int MacAddress::validate(const char *text) const {
  if (text == nullptr)
    return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  // Six "%x"-style groups joined by colons: "0:1b:2c:3d:4e:5f" passes, "0:1b:2c:3d:4e:100" fails
  // on the last group.
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && *p++ != ':')
      return 0;
    long v;
    p = scanHex(p, &v);
    if (p == nullptr || v > 0xff)
      return 0;
  }
  // Any text after the sixth group is not examined here.
  return 1;
}

int MacAddress::store(const char *text, int len) {
  std::string copy;
  if (!boundedCopy(text, len, &copy))
    return 0;
  Guard g(*this);
  // The Guard is held across the parse; the mark is set only when parse reports a changed byte.
  bool changed = value_.parse(copy.c_str());
  if (changed)
    modified_.store(1);
  return changed ? 1 : 0;
}

std::string MacAddress::toText() const {
  char buf[net::EtherAddress::kTextSize];
  address().format(buf, sizeof buf);
  return buf;
}

int MacAddress::hasValue() const {
  Guard g(*this);
  return value_.isSet();
}

int MacAddress::snmpBytes(std::string &out) const {
  net::EtherAddress a = address();
  out.assign(reinterpret_cast<const char *>(a.bytes), sizeof a.bytes);
  return 1;
}

int MacAddress::snmpCheck(const void *value, int type, size_t len) const {
  if (type != SnmpType::OctetString)
    return SnmpError::WrongType;
  if (len != 6 || value == nullptr)
    return SnmpError::WrongLength;
  // Any six bytes are accepted; their content is not checked.
  return SnmpError::NoError;
}

int MacAddress::snmpApply(const void *value, int, size_t len) {
  if (len != 6 || value == nullptr)
    return SnmpError::WrongLength;
  net::EtherAddress a;
  a.initBytes(static_cast<const uint8_t *>(value));
  setAddress(a);
  return SnmpError::NoError;
}

void MacAddress::keepUndo(SnmpUndo &u) const {
  Guard g(*this);
  u.mac.initCopy(value_);
  u.modified = modified_.load();
}

void MacAddress::restoreUndo(const SnmpUndo &u) {
  Guard g(*this);
  value_.initCopy(u.mac);
  modified_.store(u.modified);
}

} // namespace vym::params
