// "LinkLocal": claims and defends the link-local address of an interface
// (LinkLocalClaim over an ARP packet socket) while the device's address is
// link-local; on a conflict it moves to the next candidate. It ends once the
// address is no longer link-local.
#pragma once

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/netsvc/linklocal/link_local_claim.h"

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class LinkLocalTask : public runtime::Task {
public:
  explicit LinkLocalTask(net::NetInterface *iface);
  ~LinkLocalTask() override;

  uint32_t handleMessage(runtime::TaskMessage *m) override { return m->code; }
  void run() override;

private:
  bool openSocket();
  void send(const ArpPacket &packet);
  void act(LinkLocalClaim::Action action);
  void readPacket();
  void takeNextAddress();
  // Saves the parameters once the claim holds its address.
  void saveWhenSettled();

  net::NetInterface *iface_;
  int fd_ = -1;
  int ifindex_ = 0;
  ArpMac mac_{};
  LinkLocalClaim claim_;
};

// Starts "LinkLocal" on the interface unless one runs already.
bool startLinkLocalTask(net::NetInterface *iface);

} // namespace vym::netsvc
