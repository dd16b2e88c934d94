// SLP version 1 messages of the device's own service type: the 12-byte
// header, the service request (previous-responder list and predicate), the
// where-clause items of the predicate, and the service reply with one URL.
//
// Every length from the network is checked against the datagram before it is
// used; multi-byte fields are big-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace vym::netsvc {

constexpr uint16_t kSlpPort = 427;
constexpr size_t kSlpHeaderSize = 12;
constexpr uint8_t kSlpVersion = 1;
constexpr uint8_t kSlpServiceRequest = 1;
constexpr uint8_t kSlpServiceReply = 2;
constexpr size_t kSlpMaxPredicate = 1024;
// Header, error code, URL count, lifetime, URL length.
constexpr size_t kSlpReplyFixedSize = 20;
constexpr uint16_t kSlpUrlLifetime = 10800;
constexpr const char *kSlpServiceType = "service:x-qelps:";

struct SlpHeader {
  uint8_t version = 0;
  uint8_t function = 0;
  uint16_t length = 0;
  uint8_t flags = 0;
  uint8_t dialect = 0;
  uint16_t language = 0;
  uint16_t encoding = 0;
  uint16_t xid = 0;
};

// False when fewer than 12 bytes are there.
bool decodeSlpHeader(const uint8_t *data, size_t length, SlpHeader *out);

// The predicate of a version 1 service request: false when the message is no
// such request, the header's length exceeds the datagram, the list or the
// predicate does not end inside the message, or the predicate is longer than
// kSlpMaxPredicate.
bool decodeSlpServiceRequest(const uint8_t *data, size_t length, std::string *predicate);

// What a where-clause of our service type asks. Addresses are IPv4 words in
// network order.
struct SlpQuery {
  bool hasName = false;
  std::string name;
  bool hasAddress = false, hasMask = false, hasGateway = false;
  uint32_t address = 0, mask = 0, gateway = 0;
};

// Parses a predicate "service:x-qelps:" type "/" scope "/" where "/": false
// when the service type or the scope's end is missing. Items are
// "NAME == value" separated by ","; the blank before "==" belongs to the form.
bool parseSlpPredicate(const std::string &predicate, SlpQuery *out);

// The address items that can be applied: the address a unicast host address
// (not 0/8, 127/8, multicast or above, not the subnet's first or last), a
// mask contiguous and not empty, a gateway 0 or inside the new subnet. A
// query failing any of these is left with no address items at all.
void dropUnusableAddress(SlpQuery *query);

// The service reply for a request: header fields 5 to 11 copied from the
// request, error 0, one URL of lifetime kSlpUrlLifetime. 0 when the URL is
// longer than 65535 - 20 bytes or does not fit in room; else the size.
size_t encodeSlpServiceReply(const uint8_t *request, const std::string &url, uint8_t *out, size_t room);

// What one request makes the device do.
struct SlpDecision {
  bool answer = false;
  bool changeAddress = false;
  bool limitedAccess = false;
};

// The rules of one request: a name that differs from defaultName
// (case-insensitively) gets no answer; a usable new address that differs
// from the current one (network order) is taken only when the name matched
// and the current address is link-local, and refused with limitedAccess when
// the name matched otherwise.
SlpDecision decideSlpRequest(const SlpQuery &query, const char *defaultName, uint32_t currentAddress);

struct SlpUrlFields {
  std::string localAddress;
  std::string defaultName;
  uint32_t version = 0, release = 0, subrelease = 0;
  bool wireless = false;
  uint32_t softwareId = 0;
  std::string productName;
  bool limitedAccess = false;
};

std::string buildSlpServiceUrl(const SlpUrlFields &fields);

} // namespace vym::netsvc
