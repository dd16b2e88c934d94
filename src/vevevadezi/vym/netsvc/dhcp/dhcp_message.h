// The DHCP/BOOTP wire format: the 548-byte client message, the 576-byte
// broadcast frame (own IPv4 and UDP headers) and the options of a reply.
//
// Pure functions over bytes; nothing here touches a socket or a parameter.
// IPv4 addresses are host-order words (a.b.c.d is a << 24 | ... | d).
// Replies are untrusted: every option is read only within its own length and
// within the received data.
#pragma once

#include <array>
#include <optional>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace vym::netsvc {

constexpr size_t kDhcpMessageSize = 548;
constexpr size_t kDhcpFixedSize = 240; // header, chaddr, sname, file, cookie
constexpr size_t kDhcpOptionsSize = kDhcpMessageSize - kDhcpFixedSize;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr size_t kDhcpFrameSize = kIpHeaderSize + kUdpHeaderSize + kDhcpMessageSize;
constexpr uint16_t kDhcpClientPort = 68;
constexpr uint16_t kDhcpServerPort = 67;
constexpr uint32_t kDhcpMagicCookie = 0x63825363; // 99.130.83.99

// Field offsets of the message.
constexpr size_t kOffOp = 0;
constexpr size_t kOffXid = 4;
constexpr size_t kOffSecs = 8;
constexpr size_t kOffFlags = 10;
constexpr size_t kOffCiaddr = 12;
constexpr size_t kOffYiaddr = 16;
constexpr size_t kOffSiaddr = 20;
constexpr size_t kOffChaddr = 28;
constexpr size_t kOffCookie = 236;

constexpr uint16_t kFlagBroadcast = 0x8000;

// Message types (option 53).
enum DhcpType : int {
  kDhcpNone = 0, // a BOOTP reply: no option 53
  kDhcpDiscover = 1,
  kDhcpOffer = 2,
  kDhcpRequest = 3,
  kDhcpDecline = 4,
  kDhcpAck = 5,
  kDhcpNak = 6,
};

// Option codes.
enum DhcpOption : uint8_t {
  kOptPad = 0,
  kOptNetmask = 1,
  kOptRouter = 3,
  kOptDns = 6,
  kOptHostName = 12,
  kOptDomainName = 15,
  kOptNtpServer = 42,
  kOptRequestedAddress = 50,
  kOptLeaseTime = 51,
  kOptMessageType = 53,
  kOptServerId = 54,
  kOptParameterList = 55,
  kOptRenewalTime = 58,
  kOptRebindingTime = 59,
  kOptClientId = 61,
  kOptEnd = 255,
};

using DhcpMessage = std::array<uint8_t, kDhcpMessageSize>;
using DhcpFrame = std::array<uint8_t, kDhcpFrameSize>;
using MacBytes = std::array<uint8_t, 6>;

// What a request carries besides its type.
struct DhcpRequestFields {
  MacBytes mac{};
  uint32_t xid = 0;
  uint16_t secs = 0;
  bool broadcast = true;
  uint32_t ciaddr = 0;
  uint32_t requested = 0; // option 50; 0: none
  uint32_t serverId = 0;  // option 54 (REQUEST only); 0: none
  std::string hostName;   // option 12, sent with its terminating NUL
};

// The three requests. The option area is rebuilt completely each time.
DhcpMessage buildDiscover(const DhcpRequestFields &fields);
DhcpMessage buildRequest(const DhcpRequestFields &fields);
// A DHCPDECLINE of the requested address to the server serverId: the
// address offered cannot be used.
DhcpMessage buildDecline(const DhcpRequestFields &fields);
// A BOOTP request: no options at all, the option area all pad bytes.
DhcpMessage buildBootpRequest(const DhcpRequestFields &fields);

// The complement of the Internet checksum (RFC 1071) of the bytes, continuing
// from a partial one's-complement sum.
uint16_t internetChecksum(const uint8_t *data, size_t len, uint32_t partialSum = 0);

// The broadcast frame: IPv4 0.0.0.0 -> 255.255.255.255 (TTL 64), UDP 68 -> 67,
// both checksums set.
DhcpFrame buildBroadcastFrame(const DhcpMessage &message);

// True when the datagram is a reply to the request with this MAC and xid: at
// least the fixed part, the cookie, op 2, chaddr and xid ours.
bool isReplyFor(const uint8_t *data, size_t len, const MacBytes &mac, uint32_t xid);

// The value of option 53, or kDhcpNone when there is none.
int replyMessageType(const uint8_t *data, size_t len);

// What one reply said. Options absent from the reply (or too short to hold
// their value) stay empty; the texts are the raw option bytes.
struct DhcpReply {
  int type = kDhcpNone;
  uint32_t yiaddr = 0;
  uint32_t siaddr = 0;
  std::optional<uint32_t> netmask;
  std::optional<uint32_t> router;
  std::optional<uint32_t> dnsPrimary;
  uint32_t dnsSecondary = 0; // only with dnsPrimary: 0 when the option held one address
  std::optional<uint32_t> ntpServer;
  std::optional<uint32_t> serverId;
  std::optional<uint32_t> leaseTime;
  std::optional<uint32_t> renewalTime;
  std::optional<uint32_t> rebindingTime;
  std::optional<std::string> hostName; // at most 63 bytes
  std::optional<std::string> domainName;
};

// Reads the reply's addresses and options. Reading stops at the end option,
// at the end of the data, or at an option whose value would run past it.
DhcpReply parseReply(const uint8_t *data, size_t len);

} // namespace vym::netsvc
