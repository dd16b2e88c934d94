// The simulated PHYs: one register file per PHY address, behind the PHY seam.
//
// The link bit (register 17, bit 0x400) follows the carrier of the interface
// asked about, so pulling the cable is `ip link set <peer> down` on the other
// end of the box's veth. Register 0 is stored (so the start-up probe can
// toggle bit 0x4000); registers 13 and 14 reach a small clause-45 map
// (device 7: registers 61 and 0x8000). Every PHY address answers. A test can
// force a PHY's link, make reads fail, and read the log of reads.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/platform/phy_access.h"

namespace vym::sim {

class SimPhy : public platform::PhyAccess {
public:
  static constexpr int kStatusRegister = 17;
  static constexpr uint16_t kLinkBit = 0x400;
  static constexpr size_t kLogLimit = 1024;

  // How a PHY's link bit is made.
  enum class Link { Carrier, Up, Down };

  struct Read {
    int64_t ms; // CLOCK_MONOTONIC
    int phy;
    int reg;
    bool failed;
    uint16_t value;
  };

  int read(int fd, const char *ifname, int phy, int reg, uint16_t *value) override;
  int write(int fd, const char *ifname, int phy, int reg, uint16_t value) override;

  void setLink(int phy, Link link);
  // The next `count` reads fail with EIO (-1: every read, 0: none).
  void failReads(int count);
  std::vector<Read> reads() const;
  void clearReads();

  // The carrier of an interface of the caller's network namespace, asked
  // through the socket fd (a socket of its own when fd is negative); false
  // with errno set when the interface cannot be asked.
  static bool carrier(const char *ifname, bool *up, int fd = -1);

private:
  struct Registers {
    uint16_t control = 0x1140; // auto-negotiation, full duplex, 1000 Mbit/s
    uint16_t other[32] = {};
    uint16_t mmdDevice = 0;
    uint16_t mmdAddress = 0;
    std::map<uint32_t, uint16_t> mmd = {{7u << 16 | 61, 0x0006}, {7u << 16 | 0x8000, 0x0000}};
    Link link = Link::Carrier;
  };
  Registers &registers(int phy);
  void log(int phy, int reg, bool failed, uint16_t value);

  mutable std::mutex lock_;
  std::map<int, Registers> phys_;
  int failCount_ = 0;
  // The latest reads, oldest first; a deque, so that dropping the oldest of a
  // full log costs no move of the rest (the start page reads a PHY).
  std::deque<Read> reads_;
};

} // namespace vym::sim
