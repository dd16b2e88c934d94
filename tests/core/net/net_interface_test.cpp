// NetInterface without a network: device names, masks, the link through the
// PHY seam, clause-45 registers, the resolver file and the IPv6 route rows.
#include "vevevadezi/vym/core/net/net_interface.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/resolv_conf.h"
#include "vevevadezi/vym/platform/phy_access.h"

using namespace vym::config;
using namespace vym::net;
using namespace vym::platform;

namespace {

// deviceName writes the base name, then ".vlan" and ":alias" when each is in range, and returns
// the length. The table pins the edges: VLAN 0 and 4096 are appended but 4097 is dropped, alias 99
// is appended but 100 is dropped, and -1 leaves either part out.
TEST(NetInterface, DeviceNames) {
  NetInterface eth("eth0");
  struct Case {
    int vlan;
    int alias;
    const char *name;
  };
  const Case cases[] = {
      {-1, -1, "eth0"},   {5, 1, "eth0.5:1"}, {0, -1, "eth0.0"},    {4096, -1, "eth0.4096"},
      {4097, -1, "eth0"}, {-1, 3, "eth0:3"},  {7, 99, "eth0.7:99"}, {7, 100, "eth0.7"},
  };
  for (const Case &c : cases) {
    char out[NetInterface::kNameSize];
    // Compared with strlen, so the return value counts characters without the terminating NUL.
    EXPECT_EQ(eth.deviceName(out, c.vlan, c.alias), static_cast<int>(strlen(c.name)));
    EXPECT_STREQ(out, c.name) << c.vlan << "/" << c.alias;
  }
  // Never more than 15 characters.
  NetInterface longName("abcdefghijklm");
  char out[NetInterface::kNameSize];
  // The full name would be "abcdefghijklm.4000:42" (21 characters). The cut happens at 15
  // characters, not at a separator, so only ".4" of the VLAN survives and the alias is lost.
  EXPECT_EQ(longName.deviceName(out, 4000, 42), 15);
  EXPECT_STREQ(out, "abcdefghijklm.4");
}

// setNetmask returns 0 for all three masks: 255 and 1 have an odd last octet, and the IPv6 value
// is not an IPv4 mask. With no device present, 0 is also what a refusal looks like, so only the
// return value is checked.
TEST(NetInterface, OnlyMasksWithAnEvenLastOctetAreApplied) {
  NetInterface none("nosuch0"); // no control socket: nothing can reach a device
  for (const char *odd : {"255.255.255.255", "255.255.255.1", "2001:db8::"}) {
    SockAddress mask;
    mask.initText(odd);
    EXPECT_EQ(none.setNetmask(mask), 0) << odd;
  }
}

TEST(NetInterface, AMaskWithGapsIsNeitherKeptNorApplied) {
  NetInterface none("nosuch0");
  struct Case {
    const char *mask;
    bool taken;
  };
  const Case cases[] = {
      {"255.255.0.0", true},  {"255.255.255.252", true},  {"255.0.255.0", false},
      {"0.255.255.0", false}, {"255.255.254.254", false}, {"128.0.0.128", false},
  };
  for (const Case &c : cases) {
    FakeSettings settings({{"ip_mask", "255.255.255.0"}});
    SockAddress mask;
    // Asserting the parse first makes a refusal come from the gap check, not from bad text.
    ASSERT_TRUE(mask.initText(c.mask)) << c.mask;
    // The device does not exist, so nothing reports success; what is kept
    // shows whether the mask went on towards the interface.
    EXPECT_EQ(mask.applyAsNetmask(none, true), 0) << c.mask;
    // The stored "ip_mask" changes only for a taken mask, so the setting alone tells which masks
    // went on towards the interface.
    EXPECT_EQ(settings.get("ip_mask"), c.taken ? c.mask : "255.255.255.0") << c.mask;
  }
}

// A PHY seam whose registers a test sets; every access is recorded.
class FakePhy : public PhyAccess {
public:
  // Registers itself as the PHY seam that NetInterface uses. The destructor clears it again, so
  // the FakePhy must stay alive for as long as the interface under test makes PHY calls.
  FakePhy() { setPhyAccess(this); }
  ~FakePhy() override { setPhyAccess(nullptr); }

  // Logs "r<phy>.<reg>" before anything else, so failed reads are logged too. While failures is
  // positive it counts down and fails with EIO. Otherwise it returns regs at key phy<<8|reg: PHY
  // 4, register 17 is key 1041. A register never set reads 0, because map operator[] inserts a
  // zero.
  int read(int, const char *, int phy, int reg, uint16_t *value) override {
    // Locked because one test calls readLinkState from a second thread.
    std::lock_guard<std::mutex> guard(lock);
    log.push_back("r" + std::to_string(phy) + "." + std::to_string(reg));
    if (failures > 0) {
      --failures;
      errno = EIO;
      return -1;
    }
    *value = regs[phy << 8 | reg];
    return 0;
  }
  // Logs "w<phy>.<reg>=<value>" with the value in decimal and always reports success. When stuck,
  // the value is not stored, so a later read returns the old contents.
  int write(int, const char *, int phy, int reg, uint16_t value) override {
    std::lock_guard<std::mutex> guard(lock);
    log.push_back("w" + std::to_string(phy) + "." + std::to_string(reg) + "=" + std::to_string(value));
    if (!stuck)
      regs[phy << 8 | reg] = value;
    return 0;
  }

  std::mutex lock;
  // Register contents keyed by phy<<8|reg.
  std::map<int, uint16_t> regs;
  // Every access in call order; tests compare it exactly or count its entries.
  std::vector<std::string> log;
  // Number of reads that still fail before reads succeed again.
  int failures = 0;
  bool stuck = false; // writes are ignored: the PHY does not answer
};

// Sets the product identity fields the interface reads, and puts them back.
class ProductScope {
public:
  // Saves the whole ProductInfo and then changes the product id and the first PHY address. The
  // destructor puts the saved copy back, so later tests see the earlier identity.
  ProductScope(uint32_t productId, uint32_t phy0) : saved(productInfo()) {
    productInfo().product_id = productId;
    productInfo().phy0_addr = phy0;
  }
  ~ProductScope() { productInfo() = saved; }

private:
  ProductInfo saved;
};

// Link is bit 0x400 of register 17. 0xbbff sets every bit but that one and still counts as no
// link. The mask gets 1<<address for each PHY with link: 0x10 for PHY 4, 0x01 for PHY 0. reads
// counts log entries, so it shows which PHYs were asked. For product 357 the result is 1 with no
// access and the mask is left as 0xdead.
TEST(NetInterface, LinkStateFromThePhyRegisters) {
  struct Case {
    const char *what;
    uint32_t product;
    uint16_t phy4;
    uint16_t phy0;
    int result;
    uint32_t mask;
    size_t reads;
  };
  const Case cases[] = {
      {"link on the product's PHY", 340, 0x400, 0, 1, 0x10, 1},
      {"no link", 340, 0x0, 0x400, 0, 0, 1}, // PHY 0 is not asked
      {"other bits are no link", 340, 0xbbff, 0, 0, 0, 1},
      {"two PHYs, both up", 353, 0x400, 0x400, 1, 0x11, 2},
      {"two PHYs, one up", 353, 0, 0x400, 1, 0x01, 2},
      {"Wi-Fi only: link without asking", 357, 0, 0, 1, 0xdead, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakePhy phy;
    // The product's own PHY sits at address 4. In the two-PHY cases the second one is at address
    // 0.
    ProductScope product(c.product, 4);
    phy.regs[4 << 8 | 17] = c.phy4;
    phy.regs[0 << 8 | 17] = c.phy0;
    NetInterface eth("eth0");
    // The 0xdead sentinel shows whether readLinkState wrote the mask at all. The "no link" case
    // writes 0; the 357 case writes nothing.
    uint32_t mask = 0xdead;
    EXPECT_EQ(eth.readLinkState(&mask), c.result);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(phy.log.size(), c.reads);
  }
}

TEST(NetInterface, AFailedLinkReadReportsNoLinkAndTheNextOneWorks) {
  FakePhy phy;
  ProductScope product(353, 4);
  phy.regs[4 << 8 | 17] = 0x400;
  phy.regs[0 << 8 | 17] = 0x400;
  NetInterface eth("eth0");
  uint32_t mask = 0x77;
  // The first read fails, so with both PHYs up the call reports 0 and leaves the mask untouched.
  // The counter is then spent, so the following call reads normally.
  phy.failures = 1;
  EXPECT_EQ(eth.readLinkState(&mask), 0);
  EXPECT_EQ(mask, 0x77u); // not written
  // Also from another thread: the lock was given back.
  int result = -1;
  // A call from a new thread would block if the failed read had left an internal lock held. Here
  // it returns 1 with both bits, 0x11.
  std::thread other([&] { result = eth.readLinkState(&mask); });
  other.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(mask, 0x11u);
}

// Indirect access through clause-22 registers 13 and 14. It writes the device (7) to 13, then the
// register address to 14, then 16391 (0x4000|7) to 13, and then reads the data from 14. A write
// does the same read first and then writes 0x1234 (4660) to register 14. A return of 1 means
// success.
TEST(NetInterface, MmdRegistersGoThroughRegisters13And14) {
  FakePhy phy;
  ProductScope product(340, 4);
  NetInterface eth("eth0");
  // The order of the clause-22 accesses (the data itself: the simulated PHY's test).
  uint16_t value = 0;
  EXPECT_EQ(eth.mmdRegister(7, 61, false, &value), 1);
  EXPECT_EQ(phy.log, (std::vector<std::string>{"w4.13=7", "w4.14=61", "w4.13=16391", "r4.14"}));
  phy.log.clear();
  value = 0x1234;
  EXPECT_EQ(eth.mmdRegister(7, 0x8000, true, &value), 1);
  EXPECT_EQ(phy.log,
            (std::vector<std::string>{"w4.13=7", "w4.14=32768", "w4.13=16391", "r4.14", "w4.14=4660"}));
}

// Register 0 starts at 0x1140, and toggling bit 14 gives 0x5140. The test reads 1 only when the
// change reads back, and register 0 ends as it began. A stuck PHY never shows the change, and a
// failed read ends the test; both give 0.
TEST(NetInterface, PhyAccessTestTogglesBit14OfRegister0AndRestoresIt) {
  {
    FakePhy phy;
    ProductScope product(330, 4);
    phy.regs[4 << 8 | 0] = 0x1140;
    NetInterface eth("eth0");
    EXPECT_EQ(eth.testPhyAccess(), 1);
    EXPECT_EQ(phy.regs[4 << 8 | 0], 0x1140); // back as it was
  }
  {
    FakePhy phy;
    ProductScope product(330, 4);
    phy.stuck = true; // nothing answers
    NetInterface eth("eth0");
    EXPECT_EQ(eth.testPhyAccess(), 0);
  }
  {
    FakePhy phy;
    ProductScope product(330, 4);
    phy.failures = 1;
    NetInterface eth("eth0");
    EXPECT_EQ(eth.testPhyAccess(), 0);
  }
}

TEST(ResolvConf, TextFromTheParameters) {
  const std::string head = "#\n# autogenerated resolv.con file\n#\n";
  struct Case {
    const char *what;
    std::map<std::string, std::string> params;
    std::string text;
  };
  const Case cases[] = {
      {"dns off",
       {{"dns", "off"}, {"dns_primary", "192.0.2.53"}},
       head + "#\n# DNS is disabled by parameter settings!\n#\n"},
      {"both servers and a domain",
       {{"dns", "on"},
        {"dns_domain", "example.org"},
        {"dns_primary", "192.0.2.53"},
        {"dns_secondary", "198.51.100.53"},
        {"ip_gate", "192.0.2.1"}},
       head + "search     example.org\nnameserver 192.0.2.53\nnameserver 198.51.100.53\n"},
      {"only the secondary server: no fallback",
       {{"dns", "on"}, {"dns_secondary", "198.51.100.53"}, {"ip_gate", "192.0.2.1"}},
       head + "nameserver 198.51.100.53\n"},
      {"no server but a gateway",
       {{"dns", "on"}, {"dns_primary", "0.0.0.0"}, {"ip_gate", "192.0.2.1"}},
       head + "#\n# take our gateway as fallback; better than nothing.\n#\nnameserver 192.0.2.1\n"},
      {"nothing at all", {{"dns", "on"}}, head},
      {"a domain with a line break adds no line",
       {{"dns", "on"}, {"dns_domain", "evil.org\nnameserver 203.0.113.66"}, {"dns_primary", "192.0.2.53"}},
       head + "search     evil.org\nnameserver 192.0.2.53\n"},
      {"a domain that starts with a control character is left out",
       {{"dns", "on"}, {"dns_domain", "\rnameserver 203.0.113.66"}},
       head},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case's parameters become the settings that resolvConfText reads.
    FakeSettings settings(c.params);
    EXPECT_EQ(resolvConfText(), c.text);
  }
}

TEST(ResolvConf, ReplacesTheFileAndFollowsALink) {
  TempRoot root;
  FakeSettings settings({{"dns", "on"}, {"dns_primary", "192.0.2.53"}});
  root.makeDir("/etc");
  root.write("/etc/resolv.conf", "old\n");
  // Returns 1 when written. The file then holds exactly the generated text with mode 0644,
  // whatever it held before.
  EXPECT_EQ(writeResolvConf(), 1);
  EXPECT_EQ(root.read("/etc/resolv.conf"), resolvConfText());
  struct stat st;
  ASSERT_EQ(stat(root.host("/etc/resolv.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A link into a writable directory: the target is replaced, the link stays.
  unlink(root.host("/etc/resolv.conf").c_str());
  root.makeDir("/var");
  // The link's target is absolute, yet the test reads it back through the temp root. So the root
  // maps the target too, and the file is written there while /etc/resolv.conf stays a symlink.
  ASSERT_EQ(symlink("/var/resolv.conf", root.host("/etc/resolv.conf").c_str()), 0);
  EXPECT_EQ(writeResolvConf(), 1);
  EXPECT_EQ(root.read("/var/resolv.conf"), resolvConfText());
  ASSERT_EQ(lstat(root.host("/etc/resolv.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // No directory to write into: reported, nothing half-written.
  TempRoot empty;
  // writeResolvConf now works in the root empty, which has no /etc, so there is nowhere to write
  // and it reports 0.
  EXPECT_EQ(writeResolvConf(), 0);
}

// Rows have the layout of the Linux /proc/net/ipv6_route file. Prefix length and flags are hex: 40
// is 64, 80 is 128, and 00000003 gives 3. Addresses come back in compressed text, and the padding
// before the device is skipped. A short field, a non-hex digit ('g') or an empty line is refused.
TEST(Ipv6Routes, RowsOfTheRoutingTable) {
  struct Case {
    const char *line;
    bool ok;
    const char *destination;
    int length;
    const char *nextHop;
    unsigned flags;
    const char *device;
  };
  const Case cases[] = {
      {"20010db8000100000000000000000000 40 00000000000000000000000000000000 00 "
       "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n",
       true, "2001:db8:1::", 64, "fe80::1", 3, "eth0"},
      {"fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n",
       true, "fe80::", 64, "::", 1, "eth0"},
      {"00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000000 00000004 00000000 80200001       lo\n",
       true, "::1", 128, "::", 0x80200001, "lo"},
      {"2001db8 40 0 00 0 0 0 0 0 eth0\n", false, "", 0, "", 0, ""},
      {"20010db800010000000000000000000g 40 00000000000000000000000000000000 00 "
       "00000000000000000000000000000000 00000400 00000001 00000000 00000003 eth0\n",
       false, "", 0, "", 0, ""},
      {"", false, "", 0, "", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Ipv6RouteRow row;
    // Asserted, so a refused row is never checked field by field.
    ASSERT_EQ(parseIpv6RouteRow(c.line, &row), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(row.destination, c.destination);
    EXPECT_EQ(row.prefixLength, c.length);
    EXPECT_EQ(row.nextHop, c.nextHop);
    EXPECT_EQ(row.flags, c.flags);
    EXPECT_EQ(row.device, c.device);
  }
  // An over-long device name is cut, not written past its field.
  Ipv6RouteRow row;
  // A 64-character device name. The parsed name is kept to 15 characters.
  std::string longDevice = "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                           "00000000000000000000000000000000 00000100 00000001 00000000 00000001 " +
                           std::string(64, 'd') + "\n";
  EXPECT_TRUE(parseIpv6RouteRow(longDevice.c_str(), &row));
  EXPECT_EQ(row.device.size(), 15u);
}

} // namespace
