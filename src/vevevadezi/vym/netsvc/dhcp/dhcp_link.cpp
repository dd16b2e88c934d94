/*
 * Implements DhcpIo and DhcpHost over the task's sockets and the network interface. Each broadcast
 * goes out on its own short-lived link-layer packet socket, while unicast requests and every reply
 * use one UDP socket on the client port, which is reopened whenever the interface's address
 * changes. Datagrams still waiting on a replaced reply socket move into a small queue, and receive
 * hands those out before it waits on the socket. addressOf turns the client's host-order words
 * into socket addresses before they reach the interface.
 */
#include "vevevadezi/vym/netsvc/dhcp/dhcp_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/random_number.h"
#include "vevevadezi/vym/netsvc/linklocal/link_local_task.h"

namespace vym::netsvc {

namespace {
// The client keeps addresses in host order; the word is swapped to network order before it goes
// into the socket address.
net::SockAddress addressOf(uint32_t hostOrder) {
  net::SockAddress value;
  value.initIPv4Word(htonl(hostOrder));
  return value;
}

// Room for any datagram; a reply is at most 576 bytes, larger ones are cut.
constexpr size_t kReceiveRoom = 1500;
// Datagrams kept from a replaced reply socket at most; a server answers one
// request with one reply, so a few are plenty.
constexpr size_t kMaxQueued = 8;
} // namespace

LinuxDhcpIo::LinuxDhcpIo(runtime::Task *owner, net::NetInterface *iface) : owner_(owner), iface_(iface) {}

LinuxDhcpIo::~LinuxDhcpIo() = default;

bool LinuxDhcpIo::openReplySocket() {
  net::SockAddress current;
  bool known = iface_ != nullptr && iface_->getAddress(&current);
  // The open socket is kept when the address is unknown (no interface, or getAddress failed) or
  // unchanged; only a known, different address forces a new one.
  if (replyConn_ && (!known || current.equals(boundAddress_)))
    return true;
  if (known)
    boundAddress_ = current;
  // The new socket is bound next to the old one (both reuse the port), and
  // only then is the old one emptied and closed: a reply that came in while
  // the address changed is kept instead of lost with the old socket.
  std::unique_ptr<net::Connection> old = std::move(replyConn_);
  auto conn = std::make_unique<net::Connection>(owner_, iface_, -1);
  static const net::SockAddress kBroadcast = net::SockAddress::fromOctets(255, 255, 255, 255);
  bool opened = conn->open(AF_INET, SOCK_DGRAM, 0) && conn->setNonBlocking() &&
                conn->bindMulticast(kDhcpClientPort, kBroadcast, false);
  // The old socket is drained even when the new one failed to open, so its datagrams still reach
  // receive; it closes when old leaves scope.
  if (old)
    keepQueued(*old);
  if (!opened)
    return false;
  replyConn_ = std::move(conn);
  return true;
}

void LinuxDhcpIo::keepQueued(net::Connection &conn) {
  // The limit counts everything in queued_, not this socket alone; whatever is left is lost with
  // the old socket.
  while (queued_.size() < kMaxQueued) {
    std::vector<uint8_t> datagram(kReceiveRoom);
    ssize_t n = recv(conn.fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    // MSG_DONTWAIT makes an empty socket return at once and end the drain; a zero-length datagram
    // also ends it.
    if (n <= 0)
      return;
    datagram.resize(static_cast<size_t>(n));
    queued_.push_back(std::move(datagram));
  }
}

int64_t LinuxDhcpIo::now() {
  return runtime::tickCount();
}

MacBytes LinuxDhcpIo::mac() {
  net::EtherAddress address;
  MacBytes bytes{};
  // With no interface, or a MAC that cannot be read, the all-zero MAC is returned.
  if (iface_ != nullptr && iface_->readMac(&address))
    memcpy(bytes.data(), address.bytes, bytes.size());
  return bytes;
}

bool LinuxDhcpIo::sendBroadcast(const DhcpFrame &frame) {
  // A fresh packet socket for each broadcast, closed when conn leaves scope; the frame is the IP
  // packet, and the socket is bound to the all-ones MAC.
  net::Connection conn(owner_, iface_, -1);
  net::EtherAddress everyone;
  memset(everyone.bytes, 0xff, sizeof(everyone.bytes));
  if (!conn.open(AF_PACKET, SOCK_DGRAM, 0) || !conn.bindPacket(conn.interfaceIndex(), everyone))
    return false;
  // A short send counts as a failure.
  return conn.sendPacket(frame.data(), static_cast<int>(frame.size()), false) ==
         static_cast<int>(frame.size());
}

bool LinuxDhcpIo::sendUnicast(const DhcpMessage &message, uint32_t server) {
  // Opening first moves the socket to the current address, so the reply comes in on the socket
  // that receive reads; server 0 is refused.
  if (!openReplySocket() || server == 0)
    return false;
  replyConn_->peer = addressOf(server);
  replyConn_->peer.setPort(kDhcpServerPort);
  int len = static_cast<int>(message.size());
  return replyConn_->send(message.data(), len, true) == len;
}

int LinuxDhcpIo::receive(int64_t ticks, std::vector<uint8_t> &datagram) {
  bool open = openReplySocket();
  // Queued datagrams are handed out first, even when the new socket could not be opened.
  if (!queued_.empty()) {
    datagram = std::move(queued_.front());
    queued_.pop_front();
    return 1;
  }
  if (!open)
    return -1;
  int err = 0;
  // A false wait without an error code means a task message ended it (0); with a code, the wait is
  // over (-1).
  if (!replyConn_->waitReadable(ticks, &err, true))
    return err == 0 ? 0 : -1; // 0: a message ended the wait
  datagram.resize(kReceiveRoom);
  ssize_t n = recv(replyConn_->fd, datagram.data(), datagram.size(), 0);
  // A socket that reported readable but has nothing (EAGAIN), or an interrupted recv, counts as an
  // early end, so the caller waits again instead of giving up.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    datagram.clear();
    return 0;
  }
  if (n <= 0) {
    datagram.clear();
    return -1;
  }
  // recv cuts a datagram longer than kReceiveRoom to that size.
  datagram.resize(static_cast<size_t>(n));
  return 1;
}

bool LinuxDhcpIo::waitTicks(int64_t ticks) {
  return owner_->waitTicks(ticks, -1) == 2;
}

int64_t LinuxDhcpIo::randomBetween(int64_t low, int64_t high) {
  return text::randomBetween(low, high);
}

void InterfaceDhcpHost::applyAddress(uint32_t address, const char *setBy) {
  addressOf(address).applyAsAddress(*iface_, setBy, true);
}

void InterfaceDhcpHost::applyNetmask(uint32_t mask) {
  addressOf(mask).applyAsNetmask(*iface_, true);
}

void InterfaceDhcpHost::applyGateway(uint32_t gateway) {
  addressOf(gateway).applyAsGateway(*iface_, true);
}

uint32_t InterfaceDhcpHost::takeLinkLocalAddress() {
  net::EtherAddress mac;
  net::SockAddress candidate;
  // The candidate is derived from the MAC when it can be read, otherwise without one; the
  // link-local task is started after the route is in place.
  candidate.initZeroConf(iface_->readMac(&mac) ? &mac : nullptr);
  candidate.applyAsAddress(*iface_, "zconf", true);
  iface_->applyLinkLocalRoute();
  startLinkLocalTask(iface_);
  return ntohl(candidate.ipv4Word());
}

void InterfaceDhcpHost::announceConfigChange() {
  // Sent to every registered task through the registry.
  runtime::TaskMessage m{0, runtime::MsgConfigChanged, 0, 0};
  runtime::TaskRegistry::broadcast(&m);
}

} // namespace vym::netsvc
