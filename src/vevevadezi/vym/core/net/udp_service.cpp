/*
 * Each slot in use gets a unicast socket and one socket per set multicast group, all on one
 * interface. receive() polls these together with the task pipe, and handleMessage rebuilds or
 * reopens them when the configuration or address changes. openSockets re-reads the slot count from
 * the settings on every call and asks slotVlanId which VLAN each slot serves; a slot that fails is
 * closed on its own. Messages are dispatched from inside receive(), so a rebuild can replace every
 * Connection mid-loop, which is why receive collects the descriptors again on each pass.
 */
#include "vevevadezi/vym/core/net/udp_service.h"

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"

namespace vym::net {

namespace {
// The task pipe plus three sockets per slot: 1 + 22 * 3 = 67 entries.
constexpr int kMaxPollFds = 1 + UdpService::kMaxSlots * 3;
// Errors and hang-ups count as readable, so such a socket is still picked and its receive
// attempted.
constexpr short kDatagramReadable = POLLIN | POLLERR | POLLHUP;
} // namespace

UdpService::UdpService(const char *taskName, uint16_t port, const SockAddress *g1, const SockAddress *g2)
    : Task(taskName), servicePort(port) {
  if (g1 != nullptr)
    group.initCopy(*g1);
  else
    group.initAny(false);
  if (g2 != nullptr)
    group2.initCopy(*g2);
  else
    group2.initAny(false);
}

UdpService::~UdpService() {
  closeSockets();
}

void UdpService::closeSlot(int slot) {
  // Each entry is nulled after its delete, so a second close and later lookups in sockets skip it.
  for (Connection *&conn : sockets[slot]) {
    if (conn == nullptr)
      continue;
    conn->close();
    delete conn;
    conn = nullptr;
  }
}

void UdpService::closeSockets() {
  for (int slot = 0; slot < kMaxSlots; slot++)
    closeSlot(slot);
}

int UdpService::currentSlotCount() {
  // Slot 0 plus one slot per physical port, plus one for the management VLAN. For example, 4 ports
  // with ip4vlan_mgmt on give 6 slots, with the management VLAN in slot 5. At the cap of 22, the
  // management VLAN still takes the last slot.
  int count = static_cast<int>(config::productInfo().usb_ports_phy) + 1;
  if (config::settings().isOn("ip4vlan_mgmt"))
    count++;
  return count > kMaxSlots ? kMaxSlots : count;
}

int UdpService::slotVlanId(int slot, int count) {
  config::SettingsSource &s = config::settings();
  bool mgmt = s.isOn("ip4vlan_mgmt");
  if (slot == 0)
    // Without a management VLAN the untagged network is the only way in, so
    // it is served whatever ip4vlan_mgmt_untag says.
    return !mgmt || s.isOn("ip4vlan_mgmt_untag") ? -1 : kSlotUnused;
  // The management VLAN is always the last counted slot; a missing id, or one outside
  // 0..kMaxVlanId, leaves it unused.
  if (mgmt && slot == count - 1) {
    long id = s.exists("ip4vlan_mgmt_id") ? s.intValue("ip4vlan_mgmt_id") : -1;
    return id >= 0 && id <= NetInterface::kMaxVlanId ? static_cast<int>(id) : kSlotUnused;
  }
  std::string on = config::indexedName("ip4vlan_on_", slot);
  std::string idName = config::indexedName("ip4vlan_id_", slot);
  // A port VLAN needs both settings present and ip4vlan_on_<slot> on; for example, ip4vlan_on_2 on
  // with ip4vlan_id_2 = 10 serves VLAN 10 in slot 2.
  if (!s.exists(on.c_str()) || !s.isOn(on.c_str()) || !s.exists(idName.c_str()))
    return kSlotUnused;
  long id = s.intValue(idName.c_str());
  return id >= 0 && id <= NetInterface::kMaxVlanId ? static_cast<int>(id) : kSlotUnused;
}

int UdpService::openUnicastSocket(Connection *conn, bool any) {
  // The steps run in order and stop at the first failure, returning 0 with conn left as it is for
  // the caller to close.
  return conn->open(AF_INET, SOCK_DGRAM, 0) && conn->setNonBlocking() &&
         conn->bindDatagram(servicePort, false, false, any) && conn->bindToInterface();
}

int UdpService::openSlot(int slot, int vlanId, NetInterface *iface, bool any) {
  // Stored before opening, so closeSlot can delete it when any later step fails.
  sockets[slot][kUnicast] = new Connection(this, iface, vlanId);
  if (!openUnicastSocket(sockets[slot][kUnicast], any))
    return 0;
  // Index 0 is never read; it only lines the groups up with kGroup1 and kGroup2.
  const SockAddress *groups[3] = {nullptr, &group, &group2};
  for (int k = kGroup1; k <= kGroup2; k++) {
    if (!groups[k]->isSet())
      continue;
    Connection *conn = new Connection(this, iface, vlanId);
    sockets[slot][k] = conn;
    if (!conn->open(AF_INET, SOCK_DGRAM, 0) || !conn->setNonBlocking() ||
        !conn->bindMulticast(servicePort, *groups[k], false) || !conn->bindToInterface())
      return 0;
    // The group's MAC is added only after every bind has succeeded.
    iface->addMulticastMac(*groups[k], vlanId);
  }
  return 1;
}

int UdpService::openSockets(NetInterface *iface, bool any) {
  serviceIface = iface;
  // The old sockets are closed and the slot count re-read before the null check, so a null iface
  // leaves no sockets and returns 0.
  closeSockets();
  slotCount = currentSlotCount();
  if (iface == nullptr)
    return 0;
  int opened = 0;
  for (int slot = 0; slot < slotCount; slot++) {
    int vlanId = slotVlanId(slot, slotCount);
    if (vlanId == kSlotUnused)
      continue;
    if (openSlot(slot, vlanId, iface, any)) {
      opened++;
      continue;
    }
    // One network whose device is missing leaves the others served.
    fprintf(stderr, "%s: no sockets on slot %d (VLAN %d)\n", taskName(), slot, vlanId);
    // Frees whatever part of the slot was opened before the failure.
    closeSlot(slot);
  }
  return opened > 0 ? 1 : 0;
}

bool UdpService::isGroupSocket(const Connection *conn) const {
  for (int slot = 0; slot < kMaxSlots; slot++)
    if (conn != nullptr && (sockets[slot][kGroup1] == conn || sockets[slot][kGroup2] == conn))
      return true;
  return false;
}

Connection *UdpService::pickReadable(const struct pollfd *fds, const Connection *const *conns,
                                     int count) const {
  // Group sockets first (lowest slot, [1] before [2]), then unicast sockets.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 1; i < count; i++) {
      bool groupSocket = isGroupSocket(conns[i]);
      // Pass 0 takes group sockets, pass 1 unicast ones; index 0, the pipe, is skipped.
      if ((pass == 0) == groupSocket && (fds[i].revents & kDatagramReadable))
        return const_cast<Connection *>(conns[i]);
    }
  return nullptr;
}

int UdpService::receive(text::ByteBuffer &buffer, int64_t ticks, Connection **from, Connection **replyVia) {
  *from = nullptr;
  *replyVia = nullptr;
  buffer.release();
  int64_t deadline = ticks > 0 ? runtime::msDeadlineAfterTicks(ticks) : -1;
  // Only a rebuild that sets rebuilt during this call ends it.
  uint8_t rebuiltBefore = rebuilt;
  for (;;) {
    struct pollfd fds[kMaxPollFds];
    const Connection *conns[kMaxPollFds] = {};
    int count = 0;
    // The pipe is entry 0; each socket's Connection sits at the same index in conns.
    fds[count++] = {pipeRead, POLLIN, 0};
    for (int slot = 0; slot < slotCount && slot < kMaxSlots; slot++)
      for (Connection *conn : sockets[slot])
        if (conn != nullptr && conn->fd >= 0) {
          conns[count] = conn;
          fds[count++] = {conn->fd, POLLIN, 0};
        }
    int rc = poll(fds, static_cast<nfds_t>(count), runtime::pollTimeoutUntil(deadline));
    // A time-out or a poll failure, including an interrupted wait, ends the call.
    if (rc <= 0)
      return -1;
    // Messages are handled before datagrams.
    if (fds[0].revents & kDatagramReadable) {
      // The handler may rebuild every socket: nothing found above is kept.
      dispatchMessage();
      if (rebuilt && !rebuiltBefore)
        return -1;
      continue;
    }
    Connection *chosen = pickReadable(fds, conns, count);
    if (chosen == nullptr)
      continue;
    int n = chosen->receiveDatagram(buffer, 0);
    // An empty or failed read does not end the wait; the loop polls again, against the same
    // deadline.
    if (n <= 0)
      continue;
    for (int slot = 0; slot < slotCount; slot++)
      for (Connection *conn : sockets[slot])
        if (conn == chosen)
          *replyVia = sockets[slot][kUnicast];
    *from = chosen;
    return n;
  }
}

uint32_t UdpService::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgConfigChanged) {
    // serviceIface comes first, else activeInterface; slot 0's unicast socket overrides both when
    // it has an interface.
    NetInterface *iface = serviceIface != nullptr ? serviceIface : activeInterface.load();
    if (sockets[0][kUnicast] != nullptr && sockets[0][kUnicast]->iface != nullptr)
      iface = sockets[0][kUnicast]->iface;
    closeSockets();
    openSockets(iface, false);
    // Set even when no slot opened, so a waiting receive returns -1.
    rebuilt = 1;
    // Clears the handled bit and returns the remaining bits.
    return m->code & ~static_cast<uint32_t>(runtime::MsgConfigChanged);
  }
  if (m->code & runtime::MsgAddressChanged) {
    for (int slot = 0; slot < slotCount; slot++) {
      Connection *conn = sockets[slot][kUnicast];
      if (conn == nullptr)
        continue;
      // The same Connection is reopened, keeping its interface and VLAN; group sockets are left as
      // they are, and a failed reopen leaves the socket closed.
      conn->close();
      if (!openUnicastSocket(conn, false))
        conn->close();
    }
    return m->code & ~static_cast<uint32_t>(runtime::MsgAddressChanged);
  }
  return m->code;
}

} // namespace vym::net
