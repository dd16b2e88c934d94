// The VLAN device seam: 802.1Q devices on top of an interface.
//
// On the appliance these are SIOCSIFVLAN requests (ADD_VLAN_CMD makes the
// device "<interface>.<id>", DEL_VLAN_CMD removes one). The host kernel of the
// simulated box has no 802.1Q, so the simulator (src/vevevadezi/sim/) makes
// devices of the same names of its own. Results follow the system call: 0, or
// -1 with errno set.
#pragma once

namespace vym::platform {

class VlanControl {
public:
  virtual ~VlanControl() = default;
  // Creates "<ifname>.<vlanId>"; `fd` is the interface's control socket.
  virtual int add(int fd, const char *ifname, unsigned vlanId) = 0;
  // Removes the VLAN device `dev`.
  virtual int remove(int fd, const char *dev) = 0;
};

// The seam in use: the kernel's unless the simulator replaced it.
VlanControl &vlanControl();
// Replaces the seam (null: back to the kernel's). Set once at start-up, or by
// tests.
void setVlanControl(VlanControl *control);

} // namespace vym::platform
