#include "vevevadezi/sim/sim_phy.h"

#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::sim {

namespace {
constexpr int kMmdControl = 13;
constexpr int kMmdData = 14;
constexpr uint16_t kMmdFunctionMask = 0xC000;
} // namespace

bool SimPhy::carrier(const char *ifname, bool *up, int given) {
  int fd = given >= 0 ? given : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  struct ethtool_value value;
  memset(&value, 0, sizeof(value));
  value.cmd = ETHTOOL_GLINK;
  struct ifreq req;
  memset(&req, 0, sizeof(req));
  net::copyDeviceName(req.ifr_name, IFNAMSIZ, ifname);
  req.ifr_data = reinterpret_cast<char *>(&value);
  bool known = false;
  if (ioctl(fd, SIOCETHTOOL, &req) == 0) {
    *up = value.data != 0;
    known = true;
  } else if (errno != ENODEV) {
    // No ethtool request here (an emulated system call layer may lack it):
    // a running interface has its carrier.
    memset(&req, 0, sizeof(req));
    net::copyDeviceName(req.ifr_name, IFNAMSIZ, ifname);
    if (ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
      *up = (req.ifr_flags & IFF_RUNNING) != 0;
      known = true;
    }
  }
  if (fd != given) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return known;
}

SimPhy::Registers &SimPhy::registers(int phy) {
  return phys_[phy];
}

void SimPhy::log(int phy, int reg, bool failed, uint16_t value) {
  if (reads_.size() >= kLogLimit)
    reads_.pop_front();
  reads_.push_back({runtime::monotonicMs(), phy, reg, failed, value});
}

int SimPhy::read(int fd, const char *ifname, int phy, int reg, uint16_t *value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (phy < 0 || phy > 31 || reg < 0 || reg > 31) {
    errno = EINVAL;
    return -1;
  }
  if (failCount_ != 0) {
    if (failCount_ > 0)
      --failCount_;
    log(phy, reg, true, 0);
    errno = EIO;
    return -1;
  }
  Registers &r = registers(phy);
  uint16_t result = 0;
  if (reg == 0) {
    result = r.control;
  } else if (reg == kStatusRegister) {
    bool link = r.link == Link::Up;
    if (r.link == Link::Carrier && !carrier(ifname, &link, fd)) {
      // The interface itself is missing: the request fails as the kernel's
      // does.
      log(phy, reg, true, 0);
      return -1;
    }
    result = link ? kLinkBit : 0;
  } else if (reg == kMmdData && (r.mmdDevice & kMmdFunctionMask) != 0) {
    result = r.mmd[static_cast<uint32_t>(r.mmdDevice & 0x1f) << 16 | r.mmdAddress];
  } else if (reg == kMmdData) {
    result = r.mmdAddress;
  } else {
    result = r.other[reg];
  }
  *value = result;
  log(phy, reg, false, result);
  return 0;
}

int SimPhy::write(int, const char *, int phy, int reg, uint16_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (phy < 0 || phy > 31 || reg < 0 || reg > 31) {
    errno = EINVAL;
    return -1;
  }
  Registers &r = registers(phy);
  if (reg == 0)
    r.control = value;
  else if (reg == kMmdControl)
    r.mmdDevice = value;
  else if (reg == kMmdData && (r.mmdDevice & kMmdFunctionMask) != 0)
    r.mmd[static_cast<uint32_t>(r.mmdDevice & 0x1f) << 16 | r.mmdAddress] = value;
  else if (reg == kMmdData)
    r.mmdAddress = value;
  else if (reg != kStatusRegister)
    r.other[reg] = value;
  return 0;
}

void SimPhy::setLink(int phy, Link link) {
  std::lock_guard<std::mutex> guard(lock_);
  registers(phy).link = link;
}

void SimPhy::failReads(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  failCount_ = count;
}

std::vector<SimPhy::Read> SimPhy::reads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::vector<Read>(reads_.begin(), reads_.end());
}

void SimPhy::clearReads() {
  std::lock_guard<std::mutex> guard(lock_);
  reads_.clear();
}

} // namespace vym::sim
