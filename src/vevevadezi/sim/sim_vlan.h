// The simulated VLAN devices: the host kernel has no 802.1Q, so a VLAN device
// "<interface>.<id>" is made as the box end of a veth pair whose other end
// ("v<id>") lies in the "lan" namespace. Each simulated VLAN is thus a link
// of its own, as an 802.1Q VLAN looks to the IP stack; peers in "lan" give
// "v<id>" an address. Without a peer namespace the device is a macvlan on
// the interface (present, but not isolated).
//
// The devices are made and removed with the ip tool, in the caller's network
// namespace.
#pragma once

#include <mutex>
#include <string>

#include "vevevadezi/vym/platform/vlan_control.h"

namespace vym::sim {

class SimVlan : public platform::VlanControl {
public:
  // peerNamespace: the namespace of the peer ends ("" for macvlans).
  explicit SimVlan(std::string peerNamespace = std::string()) : peerNamespace_(std::move(peerNamespace)) {}

  int add(int fd, const char *ifname, unsigned vlanId) override;
  int remove(int fd, const char *dev) override;

  void setPeerNamespace(const std::string &ns);
  std::string peerNamespace() const;

  // The "lan" namespace of the simulated box: the run name in "/sim/box"
  // followed by "-lan", when that namespace exists; "" otherwise.
  static std::string boxLanNamespace();

private:
  mutable std::mutex lock_;
  std::string peerNamespace_;
};

} // namespace vym::sim
