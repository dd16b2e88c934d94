// Link state, PHY registers and driver statistics of an interface.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/platform/phy_access.h"

namespace vym::net {

namespace {
// readLinkState reads this register of each PHY it checks and counts the link as up when
// kPhyLinkBit is set in it.
constexpr int kPhyStatusRegister = 17;
constexpr uint16_t kPhyLinkBit = 0x400;
constexpr uint16_t kPhyControlToggleBit = 0x4000;
// mmdRegister writes the device address to kMmdControl and the register number to kMmdData, then
// writes kMmdControl again with kMmdDataNoIncrement set; after that, kMmdData carries the
// register's data.
constexpr int kMmdControl = 13;
constexpr int kMmdData = 14;
constexpr uint16_t kMmdDataNoIncrement = 0x4000;

// One process-wide lock for the link reads: the supervisor, the web pages and
// the parameter actions read the link from different threads.
std::mutex linkStateLock;

// The ethtool requests read into one block: GSTRINGS with n names, then GSTATS.
constexpr size_t kStringsHeader = offsetof(struct ethtool_gstrings, data);
constexpr size_t kStatsHeader = offsetof(struct ethtool_stats, data);
// The 20 is the 12-byte GSTRINGS header plus the 8-byte GSTATS header; with 32-byte names and
// 8-byte counters, each statistic adds 40, which are the sizes readEthtoolStats allocates.
static_assert(kStringsHeader + kStatsHeader == 20, "the statistics block has a 20-byte header");
} // namespace

// Every access goes to the PHY at phy0_addr; the seam's 0 becomes 1 and any other result becomes
// 0.
int NetInterface::miiRegister(bool write, int reg, uint16_t *value) {
  int phy = static_cast<int>(config::productInfo().phy0_addr);
  platform::PhyAccess &access = platform::phyAccess();
  if (write)
    return access.write(ctlFd_, name_, phy, reg, *value) == 0;
  return access.read(ctlFd_, name_, phy, reg, value) == 0;
}

int NetInterface::mmdRegister(int devad, int reg, bool write, uint16_t *value) {
  uint16_t scratch = 0;
  uint16_t device = static_cast<uint16_t>(devad);
  uint16_t address = static_cast<uint16_t>(reg);
  uint16_t data = static_cast<uint16_t>(devad | kMmdDataNoIncrement);
  // Any failed step stops the sequence with 0. For devad 7 and reg 60 the writes are 7, 60 and
  // 0x4007. A write then reads kMmdData into scratch and writes *value; a read leaves the result
  // in *value.
  if (!miiRegister(true, kMmdControl, &device) || !miiRegister(true, kMmdData, &address) ||
      !miiRegister(true, kMmdControl, &data) || !miiRegister(false, kMmdData, write ? &scratch : value))
    return 0;
  if (write)
    return miiRegister(true, kMmdData, value);
  return 1;
}

int NetInterface::testPhyAccess() {
  uint16_t first = 0;
  uint16_t second = 0;
  if (!miiRegister(false, 0, &first))
    return 0;
  // If the first read gives 0x1140, this writes 0x5140; a PHY that answers reads back 0x5140,
  // 0x1140 is written back, and the result is 1.
  uint16_t toggled = first ^ kPhyControlToggleBit;
  if (!miiRegister(true, 0, &toggled) || !miiRegister(false, 0, &second))
    return 0;
  uint16_t back = second ^ kPhyControlToggleBit;
  if (!miiRegister(true, 0, &back))
    return 0;
  return first != second;
}

int NetInterface::readLinkState(uint32_t *portMask) {
  const config::ProductInfo &product = config::productInfo();
  config::ProductTraits traits = config::productTraits(product.product_id);
  // Wi-Fi-only products report link without reading any PHY and leave the mask as it was.
  if (traits.wifiOnly)
    return 1;
  std::lock_guard<std::mutex> guard(linkStateLock);
  platform::PhyAccess &access = platform::phyAccess();
  int phy = static_cast<int>(product.phy0_addr);
  uint32_t mask = 0;
  uint16_t status = 0;
  if (access.read(ctlFd_, name_, phy, kPhyStatusRegister, &status) != 0)
    return 0;
  // The range check keeps the shift within the 32 bits of the mask; phy0_addr 4 with link gives
  // 0x10.
  if ((status & kPhyLinkBit) && phy >= 0 && phy < 32)
    mask |= 1u << phy;
  if (traits.twoEthernet) {
    if (access.read(ctlFd_, name_, 0, kPhyStatusRegister, &status) != 0)
      return 0;
    if (status & kPhyLinkBit)
      mask |= 1u;
  }
  // The mask is built locally, so a failed read above leaves the caller's mask untouched.
  if (portMask != nullptr)
    *portMask = mask;
  return mask != 0;
}

int NetInterface::readEthtoolStats(text::ByteBuffer &buffer, const char *given) {
  const char *device = dev(given);
  struct ifreq req;
  memset(&req, 0, sizeof(req));
  copyDeviceName(req.ifr_name, IFNAMSIZ, device);

  // The number of statistics: 0 when the driver has no such set.
  alignas(8) uint8_t ssetBlock[sizeof(struct ethtool_sset_info) + sizeof(uint32_t)] = {};
  struct ethtool_sset_info info;
  memset(&info, 0, sizeof(info));
  info.cmd = ETHTOOL_GSSET_INFO;
  info.sset_mask = 1ull << ETH_SS_STATS;
  memcpy(ssetBlock, &info, sizeof(info));
  req.ifr_data = reinterpret_cast<char *>(ssetBlock);
  uint32_t n = 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (ioctl(ctlFd_, SIOCETHTOOL, &req) == 0) {
    memcpy(&info, ssetBlock, sizeof(info));
    if (info.sset_mask & (1ull << ETH_SS_STATS))
      memcpy(&n, ssetBlock + offsetof(struct ethtool_sset_info, data), sizeof(n));
  }
  // With n at most 4096, the size is at most 163860 bytes, well within the range of int.
  if (n > 4096) // far beyond any driver; keeps the block size in range
    n = 4096;

  int size = static_cast<int>(20 + 40 * n);
  if (!buffer.reserve(size))
    return 0;
  memset(buffer.data, 0, static_cast<size_t>(size));
  buffer.length = size;
  uint8_t *block = buffer.data;
  // The GSTATS request starts right after the n names. For n 3 the block is 140 bytes: the names
  // end at 108, and the 8-byte header and 24 bytes of counters fill the rest.
  size_t statsOffset = kStringsHeader + ETH_GSTRING_LEN * static_cast<size_t>(n);

  // The kernel writes its current counts whatever count was asked for; a
  // count that grew meanwhile would not fit, so it fails the read.
  struct ethtool_gstrings strings;
  memset(&strings, 0, sizeof(strings));
  strings.cmd = ETHTOOL_GSTRINGS;
  strings.string_set = ETH_SS_STATS;
  strings.len = n;
  memcpy(block, &strings, kStringsHeader);
  req.ifr_data = reinterpret_cast<char *>(block);
  bool ok = ioctl(ctlFd_, SIOCETHTOOL, &req) == 0;
  if (ok) {
    memcpy(&strings, block, kStringsHeader);
    ok = strings.len <= n;
  }
  if (ok) {
    struct ethtool_stats stats;
    memset(&stats, 0, sizeof(stats));
    stats.cmd = ETHTOOL_GSTATS;
    stats.n_stats = n;
    memcpy(block + statsOffset, &stats, kStatsHeader);
    req.ifr_data = reinterpret_cast<char *>(block + statsOffset);
    ok = ioctl(ctlFd_, SIOCETHTOOL, &req) == 0;
    if (ok) {
      memcpy(&stats, block + statsOffset, kStatsHeader);
      ok = stats.n_stats <= n;
    }
  }
  // A failed request releases the buffer, so callers never see a partial block.
  if (!ok) {
    buffer.release();
    return 0;
  }
  return 1;
}

} // namespace vym::net
