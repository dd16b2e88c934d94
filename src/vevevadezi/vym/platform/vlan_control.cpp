/*
 * Implements the VLAN seam with SIOCSIFVLAN requests on the caller's control socket. A static
 * KernelVlanControl is the default, and setVlanControl swaps it.
 */
#include "vevevadezi/vym/platform/vlan_control.h"

#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
class KernelVlanControl : public VlanControl {
public:
  int add(int fd, const char *ifname, unsigned vlanId) override {
    struct vlan_ioctl_args args;
    // Zeroing keeps the name terminated after strncpy copies at most size - 1 bytes, and leaves
    // unused fields at 0.
    memset(&args, 0, sizeof(args));
    args.cmd = ADD_VLAN_CMD;
    strncpy(args.device1, ifname, sizeof(args.device1) - 1);
    args.u.VID = static_cast<int>(vlanId);
    return ::ioctl(fd, SIOCSIFVLAN, &args);
  }
  int remove(int fd, const char *dev) override {
    struct vlan_ioctl_args args;
    memset(&args, 0, sizeof(args));
    args.cmd = DEL_VLAN_CMD;
    // Deletion names the VLAN device itself, such as "eth0.5", not its parent interface, so only
    // device1 is filled.
    strncpy(args.device1, dev, sizeof(args.device1) - 1);
    return ::ioctl(fd, SIOCSIFVLAN, &args);
  }
};

KernelVlanControl kernelControl;
Seam<VlanControl> vlanControlSeam(kernelControl);
} // namespace

VlanControl &vlanControl() {
  return vlanControlSeam.get();
}

void setVlanControl(VlanControl *control) {
  vlanControlSeam.install(control);
}

} // namespace vym::platform
