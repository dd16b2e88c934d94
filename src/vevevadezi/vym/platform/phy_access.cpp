/*
 * Implements the PHY register seam with the SIOCGMIIREG and SIOCSMIIREG ioctls on the caller's
 * control socket. A static KernelPhyAccess is the seam's default, and phyAccess() returns whatever
 * setPhyAccess last installed. Reads and writes build the same request through prepare.
 */
#include "vevevadezi/vym/platform/phy_access.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/platform/seam.h"

namespace vym::platform {

namespace {
class KernelPhyAccess : public PhyAccess {
public:
  int read(int fd, const char *ifname, int phy, int reg, uint16_t *value) override {
    struct ifreq req;
    struct mii_ioctl_data *mii = prepare(&req, ifname, phy, reg);
    // On failure *value is left untouched and errno is the ioctl's.
    if (::ioctl(fd, SIOCGMIIREG, &req) != 0)
      return -1;
    *value = mii->val_out;
    return 0;
  }
  int write(int fd, const char *ifname, int phy, int reg, uint16_t value) override {
    struct ifreq req;
    struct mii_ioctl_data *mii = prepare(&req, ifname, phy, reg);
    mii->val_in = value;
    // The ioctl's result and errno are returned as they are.
    return ::ioctl(fd, SIOCSMIIREG, &req);
  }

private:
  // The MII request lies in the request's union, where the kernel looks for it.
  static struct mii_ioctl_data *prepare(struct ifreq *req, const char *ifname, int phy, int reg) {
    // Zeroes the whole request, so strncpy's copy of at most IFNAMSIZ - 1 bytes stays terminated
    // and unused fields are 0.
    memset(req, 0, sizeof(*req));
    strncpy(req->ifr_name, ifname, IFNAMSIZ - 1);
    struct mii_ioctl_data *mii = reinterpret_cast<struct mii_ioctl_data *>(&req->ifr_ifru);
    // PHY address and register number are narrowed to the 16-bit fields of the MII record.
    mii->phy_id = static_cast<uint16_t>(phy);
    mii->reg_num = static_cast<uint16_t>(reg);
    return mii;
  }
};

KernelPhyAccess kernelAccess;
Seam<PhyAccess> phyAccessSeam(kernelAccess);
} // namespace

PhyAccess &phyAccess() {
  return phyAccessSeam.get();
}

void setPhyAccess(PhyAccess *access) {
  phyAccessSeam.install(access);
}

} // namespace vym::platform
