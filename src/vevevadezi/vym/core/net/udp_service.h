// UdpService: the task base of the daemon's UDP responders (SLP on 427, mDNS
// on 5353). Per network slot (the untagged interface, each enabled port VLAN,
// the management VLAN) it holds one unicast socket and one or two sockets
// joined to the service's multicast groups, waits on all of them together with
// its task pipe, and hands each datagram to the subclass with the socket to
// answer through.
//
// Slots: 0 is the untagged interface, in use while the management VLAN is off
// or ip4vlan_mgmt_untag is on; 1 to usb_ports_phy are the port VLANs (in use
// while ip4vlan_on_<n> is on and ip4vlan_id_<n> is not negative);
// usb_ports_phy + 1 exists while ip4vlan_mgmt is on (ip4vlan_mgmt_id).
//
// A slot whose sockets cannot be opened (its device is missing, say) stays
// without sockets; the other slots keep theirs. Messages are handled inside
// receive() on the task's thread: MsgConfigChanged rebuilds every socket and
// sets `rebuilt`, MsgAddressChanged reopens the unicast sockets. No pointer
// into `sockets` survives a receive().
#pragma once

#include <poll.h>
#include <stdint.h>

#include "vevevadezi/vym/core/net/connection.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::text {
class ByteBuffer;
} // namespace vym::text

namespace vym::net {

class NetInterface;

class UdpService : public runtime::Task {
public:
  static constexpr int kMaxSlots = 22;
  static constexpr int kUnicast = 0;
  static constexpr int kGroup1 = 1;
  static constexpr int kGroup2 = 2;
  // slotVlanId of a slot that is not in use.
  static constexpr int kSlotUnused = -2;

  // Null groups give the unspecified address.
  UdpService(const char *name, uint16_t port, const SockAddress *group, const SockAddress *group2);
  ~UdpService() override;

  // Every socket of every slot is closed and deleted.
  void closeSockets();
  // Socket [0] of a slot: IPv4, non-blocking, bound to the service port on
  // the slot device's address, then to the device. 1 or 0.
  int openUnicastSocket(Connection *conn, bool any);
  // Opens the sockets of every slot in use on iface; 1 when at least one slot
  // has its sockets, 0 when none does.
  int openSockets(NetInterface *iface, bool any);
  // Waits up to ticks (0 or negative: no limit) for a datagram, dispatching
  // messages meanwhile. Returns its length with from (the socket it came in
  // on) and replyVia (its slot's unicast socket) set; -1 on a time-out, a
  // failure, or a message that rebuilt the sockets, with both outputs null.
  int receive(text::ByteBuffer &buffer, int64_t ticks, Connection **from, Connection **replyVia);
  uint32_t handleMessage(runtime::TaskMessage *m) override;

  // The VLAN id of a slot as the settings give it now (-1 the untagged
  // interface), or kSlotUnused.
  static int slotVlanId(int slot, int slotCount);
  // The slot count the settings give now.
  static int currentSlotCount();
  // True when conn is one of the group sockets.
  bool isGroupSocket(const Connection *conn) const;

  uint16_t servicePort;
  SockAddress group;
  SockAddress group2;
  int32_t slotCount = 1;
  uint8_t rebuilt = 0;
  Connection *sockets[kMaxSlots][3] = {};

protected:
  NetInterface *serviceIface = nullptr;

private:
  int openSlot(int slot, int vlanId, NetInterface *iface, bool any);
  void closeSlot(int slot);
  Connection *pickReadable(const struct pollfd *fds, const Connection *const *conns, int count) const;
};

} // namespace vym::net
