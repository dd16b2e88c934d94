/*
 * Builds the DHCP and BOOTP messages the client sends, wraps a broadcast one into an IPv4/UDP
 * packet with its checksums, and reads the replies. Each builder starts from baseMessage, which
 * fills the fixed header from DhcpRequestFields, then appends options through OptionWriter and
 * closes with the end option. A reply is first matched by isReplyFor on cookie, MAC and xid, then
 * walked by forEachOption, which both replyMessageType and parseReply use. All multi-byte fields
 * are written and read big-endian.
 */
#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

#include <string.h>

#include "vevevadezi/vym/core/text/byte_order.h"

namespace vym::netsvc {

namespace {
constexpr uint8_t kHostNameMax = 63;
constexpr uint8_t kUdpProtocol = 17;
constexpr uint8_t kTtl = 64;

// Appends options to the option area; an option that does not fit is left
// out whole.
class OptionWriter {
public:
  // The option area starts right after the fixed header, and pos_ counts from there.
  explicit OptionWriter(DhcpMessage &message) : area_(message.data() + kDhcpFixedSize) {}

  void add(uint8_t code, const uint8_t *value, size_t len) {
    // The +1 keeps a byte free for the end option, so end() always fits: a 10-byte value at pos_
    // 50 needs 50 + 2 + 10 + 1 = 63 bytes. A value over 255 bytes cannot be written in the
    // one-byte length.
    if (len > 255 || pos_ + 2 + len + 1 > kDhcpOptionsSize)
      return;
    area_[pos_++] = code;
    area_[pos_++] = static_cast<uint8_t>(len);
    if (len > 0)
      memcpy(area_ + pos_, value, len);
    pos_ += len;
  }
  void addByte(uint8_t code, uint8_t value) { add(code, &value, 1); }
  void addAddress(uint8_t code, uint32_t address) {
    uint8_t bytes[4];
    text::putBe32(bytes, address);
    add(code, bytes, 4);
  }
  void addHostName(const std::string &name) {
    // The name goes out with its terminating NUL.
    add(kOptHostName, reinterpret_cast<const uint8_t *>(name.c_str()), name.size() + 1);
  }
  void addClientId(const MacBytes &mac) {
    // Hardware type 1 (Ethernet) followed by the 6-byte MAC, 7 bytes in all.
    uint8_t id[7] = {1};
    memcpy(id + 1, mac.data(), mac.size());
    add(kOptClientId, id, sizeof(id));
  }
  void end() { area_[pos_++] = kOptEnd; }

private:
  uint8_t *area_;
  size_t pos_ = 0;
};

DhcpMessage baseMessage(const DhcpRequestFields &fields) {
  // Zero-filled, so every field the request does not set (yiaddr, siaddr and the rest) goes out as
  // 0.
  DhcpMessage m{};
  // Op 1 marks a request; byte 2 is the hardware address length, 6 for a MAC.
  m[kOffOp] = 1;
  m[1] = 1; // Ethernet
  m[2] = 6;
  text::putBe32(&m[kOffXid], fields.xid);
  text::putBe16(&m[kOffSecs], fields.secs);
  text::putBe16(&m[kOffFlags], fields.broadcast ? kFlagBroadcast : 0);
  text::putBe32(&m[kOffCiaddr], fields.ciaddr);
  memcpy(&m[kOffChaddr], fields.mac.data(), fields.mac.size());
  text::putBe32(&m[kOffCookie], kDhcpMagicCookie);
  return m;
}

// Adds 16-bit big-endian words; an odd last byte counts as the high byte of a word padded with
// zero. The sum may pass 16 bits; internetChecksum folds it.
uint32_t sumWords(const uint8_t *data, size_t len, uint32_t sum) {
  size_t i = 0;
  for (; i + 1 < len; i += 2)
    sum += text::getBe16(data + i);
  if (i < len)
    sum += static_cast<uint32_t>(data[i]) << 8;
  return sum;
}

uint32_t readAddress(const uint8_t *value) {
  return text::getBe32(value);
}

// One option of a reply into the record. Values shorter than what the code
// needs are ignored.
void takeOption(DhcpReply &reply, uint8_t code, const uint8_t *value, uint8_t len) {
  const char *chars = reinterpret_cast<const char *>(value);
  // Text options are taken at any length; every option below the switch needs at least 4 bytes. A
  // later copy of an option replaces an earlier one.
  switch (code) {
  case kOptMessageType:
    if (len >= 1)
      reply.type = value[0];
    return;
  case kOptHostName:
    reply.hostName = std::string(chars, len < kHostNameMax ? len : kHostNameMax);
    return;
  case kOptDomainName:
    reply.domainName = std::string(chars, len);
    return;
  default:
    break;
  }
  if (len < 4)
    return;
  uint32_t word = readAddress(value);
  switch (code) {
  case kOptNetmask:
    reply.netmask = word;
    break;
  case kOptRouter:
    reply.router = word;
    break;
  case kOptDns:
    reply.dnsPrimary = word;
    // The second DNS address is read only when the option holds 8 bytes or more; otherwise it is
    // reset to 0.
    reply.dnsSecondary = len >= 8 ? readAddress(value + 4) : 0;
    break;
  case kOptNtpServer:
    reply.ntpServer = word;
    break;
  case kOptServerId:
    reply.serverId = word;
    break;
  case kOptLeaseTime:
    reply.leaseTime = word;
    break;
  case kOptRenewalTime:
    reply.renewalTime = word;
    break;
  case kOptRebindingTime:
    reply.rebindingTime = word;
    break;
  default:
    break;
  }
}

// Runs fn(code, value, len) over each option of a reply within len bytes.
template <class Fn>
void forEachOption(const uint8_t *data, size_t len, Fn fn) {
  // Pad is one byte with no length; the walk stops at the end option, at a length byte past len,
  // or at a value that runs past len, so fn never sees bytes outside the datagram.
  size_t pos = kDhcpFixedSize;
  while (pos < len) {
    uint8_t code = data[pos];
    if (code == kOptEnd)
      return;
    if (code == kOptPad) {
      ++pos;
      continue;
    }
    if (pos + 2 > len)
      return;
    uint8_t optionLength = data[pos + 1];
    if (pos + 2 + optionLength > len)
      return;
    fn(code, data + pos + 2, optionLength);
    pos += 2 + optionLength;
  }
}
} // namespace

DhcpMessage buildDiscover(const DhcpRequestFields &fields) {
  DhcpMessage m = baseMessage(fields);
  OptionWriter w(m);
  w.addByte(kOptMessageType, kDhcpDiscover);
  // Room for the optional requested-address code plus the four fixed codes.
  uint8_t list[5];
  size_t n = 0;
  if (fields.requested != 0)
    list[n++] = kOptRequestedAddress;
  for (uint8_t code : {1, 3, 12, 44})
    list[n++] = code;
  w.add(kOptParameterList, list, n);
  w.addHostName(fields.hostName);
  if (fields.requested != 0)
    w.addAddress(kOptRequestedAddress, fields.requested);
  w.addClientId(fields.mac);
  w.end();
  return m;
}

DhcpMessage buildRequest(const DhcpRequestFields &fields) {
  DhcpMessage m = baseMessage(fields);
  OptionWriter w(m);
  w.addByte(kOptMessageType, kDhcpRequest);
  static const uint8_t kList[] = {1, 3, 6, 15, 7, 44, 51, 54, 58, 59, 12, 69, 42, 2};
  w.add(kOptParameterList, kList, sizeof(kList));
  // The server identifier is written only when it is nonzero; the requested address below is
  // always written, even when it is 0.
  if (fields.serverId != 0)
    w.addAddress(kOptServerId, fields.serverId);
  w.addAddress(kOptRequestedAddress, fields.requested);
  w.addHostName(fields.hostName);
  w.addClientId(fields.mac);
  w.end();
  return m;
}

DhcpMessage buildDecline(const DhcpRequestFields &fields) {
  DhcpMessage m = baseMessage(fields);
  OptionWriter w(m);
  w.addByte(kOptMessageType, kDhcpDecline);
  w.addAddress(kOptRequestedAddress, fields.requested);
  if (fields.serverId != 0)
    w.addAddress(kOptServerId, fields.serverId);
  w.addClientId(fields.mac);
  w.end();
  return m;
}

DhcpMessage buildBootpRequest(const DhcpRequestFields &fields) {
  // A BOOTP request carries no options after the cookie, and always has ciaddr 0 and the broadcast
  // flag set.
  DhcpRequestFields plain = fields;
  plain.ciaddr = 0;
  plain.broadcast = true;
  return baseMessage(plain);
}

// One's-complement sum: carries are folded back until it fits 16 bits, then inverted. A sum of
// 0x1FFFE folds to 0xFFFF and gives 0.
uint16_t internetChecksum(const uint8_t *data, size_t len, uint32_t partialSum) {
  uint32_t sum = sumWords(data, len, partialSum);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

DhcpFrame buildBroadcastFrame(const DhcpMessage &message) {
  // The frame holds the IP header, the UDP header and the message, with no link header; everything
  // not written below stays 0, including the IP source address 0.0.0.0.
  DhcpFrame f{};
  uint8_t *ip = f.data();
  uint8_t *udp = ip + kIpHeaderSize;
  memcpy(udp + kUdpHeaderSize, message.data(), message.size());
  const uint16_t udpLength = static_cast<uint16_t>(kUdpHeaderSize + kDhcpMessageSize);
  text::putBe16(udp, kDhcpClientPort);
  text::putBe16(udp + 2, kDhcpServerPort);
  text::putBe16(udp + 4, udpLength);
  // The pseudo-header: source 0.0.0.0, destination 255.255.255.255,
  // protocol, UDP length.
  uint32_t pseudo = 0xffff + 0xffff + kUdpProtocol + udpLength;
  // The pseudo-header adds the destination's two all-ones words; the source's words are 0 and add
  // nothing.
  uint16_t udpSum = internetChecksum(udp, udpLength, pseudo);
  // A computed 0 is sent as all ones: 0 would mean "no checksum".
  text::putBe16(udp + 6, udpSum == 0 ? 0xffff : udpSum);

  // Version 4 with a 5-word (20-byte) header.
  ip[0] = 0x45;
  text::putBe16(ip + 2, static_cast<uint16_t>(kDhcpFrameSize));
  ip[8] = kTtl;
  ip[9] = kUdpProtocol;
  text::putBe32(ip + 16, 0xffffffffu);
  // Computed last, over the finished header, while its checksum field is still 0.
  text::putBe16(ip + 10, internetChecksum(ip, kIpHeaderSize));
  return f;
}

bool isReplyFor(const uint8_t *data, size_t len, const MacBytes &mac, uint32_t xid) {
  // The length is checked first, so every header field read lies inside the datagram; op 2 marks a
  // reply.
  return data != nullptr && len >= kDhcpFixedSize && text::getBe32(data + kOffCookie) == kDhcpMagicCookie &&
         data[kOffOp] == 2 && memcmp(data + kOffChaddr, mac.data(), mac.size()) == 0 &&
         text::getBe32(data + kOffXid) == xid;
}

int replyMessageType(const uint8_t *data, size_t len) {
  // kDhcpNone when no type option is present; when there are several, the last one wins.
  int type = kDhcpNone;
  forEachOption(data, len, [&](uint8_t code, const uint8_t *value, uint8_t optionLength) {
    if (code == kOptMessageType && optionLength >= 1)
      type = value[0];
  });
  return type;
}

DhcpReply parseReply(const uint8_t *data, size_t len) {
  DhcpReply reply;
  // A null or short datagram gives the empty record.
  if (data == nullptr || len < kDhcpFixedSize)
    return reply;
  reply.yiaddr = text::getBe32(data + kOffYiaddr);
  reply.siaddr = text::getBe32(data + kOffSiaddr);
  forEachOption(data, len, [&](uint8_t code, const uint8_t *value, uint8_t optionLength) {
    takeOption(reply, code, value, optionLength);
  });
  return reply;
}

} // namespace vym::netsvc
