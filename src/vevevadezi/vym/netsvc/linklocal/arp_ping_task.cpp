#include "vevevadezi/vym/netsvc/linklocal/arp_ping_task.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/netsvc/linklocal/echo_filter.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {
constexpr int64_t kReadTicks = 100;
constexpr int64_t kReopenPause = 100;
constexpr int64_t kCheckLogInterval = 1000;

bool addressIsLinkLocal(params::ParamTable &table) {
  params::Param *p = table.findIncludingHidden("ip_addr");
  net::SockAddress address;
  return p != nullptr && address.initText(p->fileText().c_str()) && address.isLinkLocal();
}
} // namespace

ArpPingTask::ArpPingTask(net::NetInterface *iface) : Task("ArpPing"), iface_(iface) {}

ArpPingTask::~ArpPingTask() = default;

uint32_t ArpPingTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgAddressChanged)
    reopen_ = true;
  return m->code & ~static_cast<uint32_t>(runtime::MsgAddressChanged);
}

bool ArpPingTask::openSocket() {
  if (conn_) {
    conn_.reset();
    waitTicks(kReopenPause, -1);
  }
  auto conn = std::make_unique<net::Connection>(this, iface_, -1);
  net::EtherAddress everyone;
  memset(everyone.bytes, 0xff, sizeof(everyone.bytes));
  if (!conn->open(AF_PACKET, SOCK_DGRAM, 0) || !conn->bindPacket(conn->interfaceIndex(), everyone))
    return false;
  conn_ = std::move(conn);
  reopen_ = false;
  return true;
}

bool ArpPingTask::readEchoTarget(uint32_t *target) {
  int err = 0;
  if (!conn_->waitReadable(kReadTicks, &err, true)) {
    // Anything but a time-out or a message: the socket is broken.
    if (err != 0 && err != net::kConnTimeout)
      reopen_ = true;
    return false;
  }
  uint8_t packet[net::Connection::kPacketBlock];
  sockaddr_ll from{};
  socklen_t fromLength = sizeof(from);
  ssize_t n =
      recvfrom(conn_->fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
  if (n <= 0)
    return false;
  std::optional<uint32_t> destination =
      adoptableEchoTarget(packet, static_cast<size_t>(n), from.sll_pkttype == PACKET_HOST);
  if (!destination)
    return false;
  int64_t now = runtime::tickCount();
  if (mayBeDhcpAddressCheck(packet, now, dhcpServer.load(), dhcpRequestTick.load())) {
    // Said once in a while: a peer may send such pings without pause.
    if (lastCheckLog_ == 0 || now - lastCheckLog_ >= kCheckLogInterval) {
      lastCheckLog_ = now;
      net::SockAddress address;
      address.initIPv4Word(htonl(*destination));
      fprintf(stderr, "ArpPing: echo request for %s ignored: it may be a DHCP server's address check\n",
              address.str());
    }
    return false;
  }
  *target = *destination;
  return true;
}

void ArpPingTask::run() {
  for (;;) {
    if (reopen_ && !openSocket())
      return;
    uint32_t target = 0;
    if (readEchoTarget(&target) && adoptPingedAddress(*iface_, target))
      return;
    sched_yield();
  }
}

bool adoptPingedAddress(net::NetInterface &iface, uint32_t address) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return false;
  params::ParamBatch batch;
  if (!addressIsLinkLocal(*table))
    return false;
  net::SockAddress value;
  value.initIPv4Word(htonl(address));
  value.applyAsAddress(iface, "ping", true);
  net::classMask(value).applyAsNetmask(iface, true);
  if (params::resetModified(*table) & params::ParamAction::Save)
    table->save(params::ParamTable::kFile);
  return true;
}

bool startArpPingTask(net::NetInterface *iface) {
  if (iface == nullptr)
    return false;
  runtime::Task *task = new ArpPingTask(iface);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
