// The PHY register seam: clause-22 MII register reads and writes of a network
// interface's PHYs.
//
// On the appliance these are SIOCGMIIREG and SIOCSMIIREG on the interface's
// control socket. On a host whose interfaces have no PHY (veth) the simulator
// (src/vevevadezi/sim/) answers from register files of its own. Results follow
// the system call: 0, or -1 with errno set.
#pragma once

#include <stdint.h>

namespace vym::platform {

class PhyAccess {
public:
  virtual ~PhyAccess() = default;
  // Register `reg` of the PHY at address `phy` behind interface `ifname`;
  // `fd` is the interface's control socket.
  virtual int read(int fd, const char *ifname, int phy, int reg, uint16_t *value) = 0;
  virtual int write(int fd, const char *ifname, int phy, int reg, uint16_t value) = 0;
};

// The seam in use: the kernel's unless the simulator replaced it.
PhyAccess &phyAccess();
// Replaces the seam (null: back to the kernel's). Set once at start-up before
// any thread reads the link, or by tests.
void setPhyAccess(PhyAccess *access);

} // namespace vym::platform
