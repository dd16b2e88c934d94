// The address-valued parameters: Ip4Address, Ip6Address (an Ip4Address holding
// family 10) and MacAddress.
#pragma once

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/params/param.h"

namespace vym::params {

class Ip4Address : public Param {
public:
  static constexpr ParamClass kClass = ParamClass::Ip4;

  Ip4Address(const char *name, const net::SockAddress &address, uint32_t flags);

  // A copy of the value.
  net::SockAddress address() const;
  // Takes a (family and address; the port is ignored) when it differs from the
  // value and sets the modified mark; 1 when it changed. A value of the other
  // family is refused (0).
  int setAddress(const net::SockAddress &a);
  // 1 for an IPv4 value in 169.254.0.0/16.
  int isLinkLocal() const;

  ParamClass paramClass() const override { return ParamClass::Ip4; }
  // Four decimal numbers "a.b.c.d", each 0 to 255 (text after the fourth is left
  // to store, which refuses it).
  int validate(const char *text) const override;
  // inet_pton of the text; 0 when it does not parse and also when the address
  // equals the current one.
  int store(const char *text, int len) override;
  std::string toText() const override;
  std::string fileText() const override { return toText(); }
  int hasValue() const override;

protected:
  Ip4Address(const char *name, uint32_t flags, uint16_t family);
  int snmpBytes(std::string &out) const override;
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
  void keepUndo(SnmpUndo &u) const override;
  void restoreUndo(const SnmpUndo &u) override;
  // Whether the parameter may hold a: its family, and for a netmask a
  // contiguous one.
  bool takes(const net::SockAddress &a) const;
  // Parses text of this parameter's family into *out.
  bool parse(const char *text, net::SockAddress *out) const;

  uint16_t family_;
  net::SockAddress value_;
};

class Ip6Address : public Ip4Address {
public:
  static constexpr ParamClass kClass = ParamClass::Ip6;
  // Longest text an SNMP SET may carry.
  static constexpr size_t kMaxSnmpText = 40;

  // A text that is no IPv6 address is reported and leaves "::".
  Ip6Address(const char *name, const char *text, uint32_t flags);

  ParamClass paramClass() const override { return ParamClass::Ip6; }
  bool isA(ParamClass c) const override { return c == ParamClass::Ip6 || c == ParamClass::Ip4; }
  // Parses as an IPv6 address (inet_pton); the value stays unchanged.
  int validate(const char *text) const override;

protected:
  // SET takes the text form: OCTET STRING, at most kMaxSnmpText bytes.
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
};

class MacAddress : public Param {
public:
  static constexpr ParamClass kClass = ParamClass::Mac;

  MacAddress(const char *name, const net::EtherAddress &value, uint32_t flags);

  net::EtherAddress address() const;
  // Copies a and sets the modified mark when it differed; 1 when it changed.
  int setAddress(const net::EtherAddress &a);

  ParamClass paramClass() const override { return ParamClass::Mac; }
  // Six hexadecimal numbers "x:x:x:x:x:x", each at most ff.
  int validate(const char *text) const override;
  // EtherAddress::parse: six groups, or three after the maker's prefix; the
  // result (and the mark) say whether a byte changed.
  int store(const char *text, int len) override;
  std::string toText() const override;
  std::string fileText() const override { return toText(); }
  int hasValue() const override;

protected:
  int snmpBytes(std::string &out) const override;
  int snmpCheck(const void *value, int type, size_t len) const override;
  int snmpApply(const void *value, int type, size_t len) override;
  void keepUndo(SnmpUndo &u) const override;
  void restoreUndo(const SnmpUndo &u) override;

private:
  net::EtherAddress value_;
};

} // namespace vym::params
