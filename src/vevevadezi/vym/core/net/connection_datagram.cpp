// Datagram and link-layer packet traffic of a connection.
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"

namespace vym::net {

namespace {
const SockAddress kBroadcast = SockAddress::fromOctets(255, 255, 255, 255);
} // namespace

int Connection::bindMulticast(int bindPort, const SockAddress &group, bool dontRoute) {
  port = bindPort;
  if (fd < 0)
    return 0;
  bool realGroup = group.differs(kBroadcast);
  SockAddress ifaceAddress;
  if (iface == nullptr || !iface->getAddress(&ifaceAddress, nullptr, vlanId))
    ifaceAddress.initAny(false);
  local.initCopy(ifaceAddress);
  local.setPort(static_cast<uint16_t>(bindPort));
  setReuseAddress();
  // A TTL of 1 keeps multicast on the local link.
  setMulticastTtl(1);
  // Loopback is turned off only for a real group.
  if (realGroup)
    setMulticastLoop();
  if (dontRoute)
    setDontRoute();
  SockAddress bound;
  if (realGroup)
    bound.initCopy(group);
  else
    bound.initAny(false);
  bound.setPort(static_cast<uint16_t>(bindPort));
  if (bind(fd, bound.sockaddrPtr(), bound.sockaddrLength()) != 0)
    return 0;
  if (realGroup) {
    struct ip_mreqn request;
    memset(&request, 0, sizeof(request));
    request.imr_multiaddr.s_addr = group.ipv4Word();
    request.imr_address.s_addr = ifaceAddress.ipv4Word();
    // The device itself, not a route lookup by address: a VLAN device
    // without an address yet would otherwise join on whatever device the
    // lookup finds.
    char device[NetInterface::kNameSize] = {};
    if (iface != nullptr && iface->deviceName(device, vlanId, -1) > 0)
      request.imr_ifindex = static_cast<int>(if_nametoindex(device));
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
      return 0;
  }
  socklen_t length = SockAddress::kSize;
  getsockname(fd, local.sockaddrPtr(), &length);
  return 1;
}

// Broadcast goes through bindMulticast, joining nothing; otherwise vlanIndex -1 keeps bindLocal
// away from the ip4vlan_addr_ settings.
int Connection::bindDatagram(int bindPort, bool broadcast, bool dontRoute, bool any) {
  port = bindPort;
  if (broadcast)
    return bindMulticast(bindPort, kBroadcast, dontRoute);
  return bindLocal(bindPort, any, -1);
}

int Connection::receiveDatagram(text::ByteBuffer &buffer, int64_t ticks) {
  if (!buffer.owned)
    buffer.detach();
  // An owned buffer with at least 1500 bytes free is reused from its start; any other buffer is
  // released and a fresh 4000-byte block reserved.
  if (buffer.owned && buffer.capacity - buffer.length >= kDatagramMinRoom) {
    buffer.rewind();
  } else {
    buffer.release();
    if (!buffer.reserve(kDatagramBlock))
      return kConnFailed;
  }
  int err = 0;
  // A failed or timed-out wait returns -1, not the wait's error, and releases the buffer.
  if (!waitReadable(ticks, &err, true)) {
    buffer.release();
    return kConnFailed;
  }
  int room = buffer.capacity;
  ssize_t n;
  if (state == kConnected) {
    n = ::read(fd, buffer.data, static_cast<size_t>(room));
  } else {
    socklen_t length = SockAddress::kSize;
    // Unconnected reads record the sender in `peer`, so a following send replies to it.
    n = recvfrom(fd, buffer.data, static_cast<size_t>(room), 0, peer.sockaddrPtr(), &length);
  }
  // Read errors come back as -1, not -errno; 0 is returned as it is.
  if (n <= 0)
    return static_cast<int>(n);
  // With a 4000-byte block, a datagram of exactly 4000 bytes is refused, since a cut one would
  // look the same.
  if (n >= room) {
    // It filled the block: it may have been cut.
    buffer.release();
    return kConnFailed;
  }
  buffer.length = static_cast<int32_t>(n);
  return static_cast<int>(n);
}

int Connection::send(const void *data, int len, bool once) {
  if (fd < 0)
    return kConnNoSocket;
  // Unconnected sends go to an IPv4 peer only.
  if (state != kConnected && peer.family() != AF_INET)
    return -EAFNOSUPPORT;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  int sent = 0;
  while (sent < len) {
    ssize_t n;
    if (state == kConnected)
      n = ::send(fd, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
    else
      n = sendto(fd, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL, peer.sockaddrPtr(),
                 sizeof(struct sockaddr_in));
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    // EINTR and EAGAIN are not errors: with `once` the bytes sent so far are returned, otherwise
    // the loop goes on.
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      return -errno;
    if (once)
      return sent;
    // A full socket is waited for, never spun on.
    if (n == 0 || errno == EAGAIN)
      waitWritable(-1, nullptr, true);
  }
  return sent;
}

// One sendmsg with no socket check and no retry: a short count is returned as it is, a failure as
// -1 with errno set.
int Connection::sendVector(const struct iovec *parts, int count) {
  struct msghdr message;
  memset(&message, 0, sizeof(message));
  message.msg_iov = const_cast<struct iovec *>(parts);
  message.msg_iovlen = static_cast<size_t>(count);
  return static_cast<int>(sendmsg(fd, &message, MSG_NOSIGNAL));
}

int Connection::bindPacket(int ifindex, const EtherAddress &mac) {
  if (fd < 0)
    return 0;
  struct sockaddr_ll link;
  memset(&link, 0, sizeof(link));
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_IP);
  link.sll_ifindex = ifindex;
  link.sll_halen = 6;
  memcpy(link.sll_addr, mac.bytes, 6);
  // `local` holds the 20-byte link-layer address from here on.
  local = SockAddress();
  memcpy(local.sockaddrPtr(), &link, sizeof(link));
  return bind(fd, reinterpret_cast<struct sockaddr *>(&link), sizeof(link)) == 0;
}

int Connection::sendPacket(const uint8_t *data, int len, bool once) {
  // No socket gives kConnBroken here, not kConnNoSocket as send does.
  if (fd < 0)
    return kConnBroken;
  int sent = 0;
  while (sent < len) {
    ssize_t n = sendto(fd, data + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL, local.sockaddrPtr(),
                       sizeof(struct sockaddr_ll));
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      return kConnBroken;
    if (once)
      return sent;
    if (n == 0 || errno == EAGAIN)
      waitWritable(-1, nullptr, true);
  }
  return sent;
}

// Reads at most 2048 bytes, one frame per call.
int Connection::readPacket(text::ByteBuffer &buffer, int64_t ticks) {
  if (!buffer.reserve(kPacketBlock))
    return 0;
  // Ticks 0 skips the wait and reads at once; a failed wait returns 0.
  if (ticks != 0) {
    int err = 0;
    if (!waitReadable(ticks, &err, true))
      return 0;
  }
  ssize_t n = ::read(fd, buffer.data, kPacketBlock);
  if (n < 0)
    return kConnFailed;
  buffer.length = static_cast<int32_t>(n);
  return static_cast<int>(n);
}

// Opens a throwaway IPv4 datagram socket only to ask for the index of the interface's plain name,
// which ignores the VLAN; any failure gives 0.
int Connection::interfaceIndex() {
  if (iface == nullptr)
    return 0;
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return 0;
  struct ifreq req;
  memset(&req, 0, sizeof(req));
  copyDeviceName(req.ifr_name, IFNAMSIZ, iface->name());
  int index = ioctl(probe, SIOCGIFINDEX, &req) == 0 ? req.ifr_ifindex : 0;
  ::close(probe);
  return index;
}

} // namespace vym::net
