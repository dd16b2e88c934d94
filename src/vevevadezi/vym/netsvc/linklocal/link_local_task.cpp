#include "vevevadezi/vym/netsvc/linklocal/link_local_task.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {
constexpr const char *kTaskName = "LinkLocal";
// How long a wait lasts at most while the address is held: the task looks
// again whether the address is still link-local.
constexpr int64_t kIdleWait = 100;

ArpMac macOf(net::NetInterface *iface) {
  net::EtherAddress address;
  ArpMac mac{};
  if (iface->readMac(&address))
    memcpy(mac.data(), address.bytes, mac.size());
  return mac;
}

// The interface's link-local address (host order), or 0 when it has none.
uint32_t linkLocalAddress(net::NetInterface *iface) {
  net::SockAddress current;
  if (!iface->getAddress(&current) || !current.isLinkLocal())
    return 0;
  return ntohl(current.ipv4Word());
}
} // namespace

LinkLocalTask::LinkLocalTask(net::NetInterface *iface)
    : Task(kTaskName), iface_(iface), mac_(macOf(iface)), claim_(mac_) {}

LinkLocalTask::~LinkLocalTask() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool LinkLocalTask::openSocket() {
  fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
  if (fd_ < 0)
    return false;
  ifindex_ = static_cast<int>(if_nametoindex(iface_->name()));
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ARP);
  link.sll_ifindex = ifindex_;
  return ifindex_ > 0 && bind(fd_, reinterpret_cast<sockaddr *>(&link), sizeof(link)) == 0;
}

void LinkLocalTask::send(const ArpPacket &packet) {
  std::array<uint8_t, kArpSize> bytes = buildArp(packet);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = ifindex_;
  to.sll_halen = 6;
  memset(to.sll_addr, 0xff, 6);
  if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) < 0)
    perror("LinkLocal: sendto");
}

void LinkLocalTask::takeNextAddress() {
  net::EtherAddress mac;
  mac.initBytes(mac_.data());
  net::SockAddress candidate;
  candidate.initZeroConf(&mac);
  {
    // Stored now, saved once the claim holds it.
    params::ParamBatch batch;
    candidate.applyAsAddress(*iface_, "zconf", true);
    iface_->applyLinkLocalRoute();
  }
  fprintf(stderr, "### ZeroConf IP:%s taken after an address conflict ###\n", candidate.str());
  claim_.start(ntohl(candidate.ipv4Word()), runtime::tickCount());
}

void LinkLocalTask::saveWhenSettled() {
  if (!claim_.takeSettled())
    return;
  params::ParamBatch batch;
  params::ParamTable *table = params::paramTable();
  if (table != nullptr)
    table->commit();
}

void LinkLocalTask::act(LinkLocalClaim::Action action) {
  switch (action) {
  case LinkLocalClaim::Action::SendProbe:
    send(arpProbe(mac_, claim_.address()));
    break;
  case LinkLocalClaim::Action::SendAnnouncement:
    send(arpAnnouncement(mac_, claim_.address()));
    break;
  case LinkLocalClaim::Action::GiveUp:
    takeNextAddress();
    break;
  case LinkLocalClaim::Action::None:
    break;
  }
}

void LinkLocalTask::readPacket() {
  uint8_t buffer[256];
  sockaddr_ll from{};
  socklen_t length = sizeof(from);
  ssize_t n =
      recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &length);
  // Our own frames come back as outgoing copies.
  if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING)
    return;
  std::optional<ArpPacket> packet = parseArp(buffer, static_cast<size_t>(n));
  if (packet)
    act(claim_.onArp(*packet, runtime::tickCount()));
}

void LinkLocalTask::run() {
  uint32_t address = linkLocalAddress(iface_);
  if (address == 0 || !openSocket())
    return;
  claim_.start(address, runtime::tickCount());
  for (;;) {
    // The address changed by other means (DHCP, the web, a ping): the claim
    // follows a new link-local one and ends with a routable one.
    uint32_t current = linkLocalAddress(iface_);
    if (current == 0)
      return;
    if (current != claim_.address())
      claim_.start(current, runtime::tickCount());
    int64_t now = runtime::tickCount();
    int64_t due = claim_.nextDue();
    int64_t wait = due < 0 ? kIdleWait : due - now;
    if (wait <= 0) {
      act(claim_.onTime(now));
      saveWhenSettled();
      continue;
    }
    if (waitTicks(wait < kIdleWait ? wait : kIdleWait, fd_) == 3)
      readPacket();
  }
}

bool startLinkLocalTask(net::NetInterface *iface) {
  if (iface == nullptr || runtime::TaskRegistry::findId(kTaskName) >= 0)
    return false;
  runtime::Task *task = new LinkLocalTask(iface);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
