#include "vevevadezi/vym/netsvc/linklocal/echo_filter.h"

#include <gtest/gtest.h>
#include <vector>

#include "vevevadezi/vym/core/net/sock_address.h"

using namespace vym::netsvc;

namespace {

// An IPv4 packet with a 20-byte header and an 8-byte ICMP header.
std::vector<uint8_t> icmp(uint8_t type, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::vector<uint8_t> p(28 + 8, 0);
  p[0] = 0x45;
  p[9] = 1;
  p[16] = a;
  p[17] = b;
  p[18] = c;
  p[19] = d;
  p[20] = type;
  return p;
}

std::vector<uint8_t> cut(std::vector<uint8_t> packet, size_t len) {
  packet.resize(len);
  return packet;
}

TEST(EchoFilterTest, OnlyEchoRequestsToThisHostForUsableAddressesAreTaken) {
  struct Case {
    const char *name;
    std::vector<uint8_t> packet;
    bool forThisHost;
    bool taken;
  } cases[] = {
      {"echo request to 10.1.2.3", icmp(8, 10, 1, 2, 3), true, true},
      {"echo request to 172.16.0.5", icmp(8, 172, 16, 0, 5), true, true},
      {"echo request to 192.168.1.5", icmp(8, 192, 168, 1, 5), true, true},
      {"a frame for another host", icmp(8, 10, 1, 2, 3), false, false},
      {"echo reply", icmp(0, 10, 1, 2, 3), true, false},
      {"multicast", icmp(8, 224, 0, 0, 1), true, false},
      {"a .255 broadcast", icmp(8, 192, 168, 1, 255), true, false},
      {"link-local", icmp(8, 169, 254, 1, 1), true, false},
      {"this network (0/8)", icmp(8, 0, 1, 2, 3), true, false},
      {"loopback", icmp(8, 127, 0, 0, 2), true, false},
      {"reserved (240/4)", icmp(8, 240, 1, 2, 3), true, false},
      {"exactly 28 bytes", cut(icmp(8, 10, 1, 2, 3), 28), true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<uint32_t> target = adoptableEchoTarget(c.packet.data(), c.packet.size(), c.forThisHost);
    EXPECT_EQ(target.has_value(), c.taken);
    if (target && c.taken) {
      EXPECT_EQ(*target, uint32_t{c.packet[16]} << 24 | uint32_t{c.packet[17]} << 16 | c.packet[18] << 8 |
                             c.packet[19]);
    }
  }
}

TEST(EchoFilterTest, OnlyAPlainHeaderPutsTheIcmpTypeAtByte20) {
  std::vector<uint8_t> withOptions = icmp(8, 10, 1, 2, 3);
  withOptions[0] = 0x46; // 24-byte header: byte 20 is an option byte
  EXPECT_FALSE(adoptableEchoTarget(withOptions.data(), withOptions.size(), true));
  std::vector<uint8_t> udp = icmp(8, 10, 1, 2, 3);
  udp[9] = 17;
  EXPECT_FALSE(adoptableEchoTarget(udp.data(), udp.size(), true));
}

TEST(EchoFilterTest, PingsThatMayBeADhcpServersCheckAreTold) {
  constexpr uint32_t kServer = 0xc0000201; // 192.0.2.1
  std::vector<uint8_t> fromServer = icmp(8, 192, 0, 2, 7);
  fromServer[12] = 192;
  fromServer[13] = 0;
  fromServer[14] = 2;
  fromServer[15] = 1;
  std::vector<uint8_t> fromAdmin = fromServer;
  fromAdmin[15] = 50;
  struct Case {
    const char *name;
    const std::vector<uint8_t> &packet;
    int64_t now;
    uint32_t server;
    int64_t lastRequest;
    bool check;
  } cases[] = {
      {"from the known server, long after a request", fromServer, 90000, kServer, 1000, true},
      {"from the known server, no request yet", fromServer, 90000, kServer, 0, true},
      {"another host, just after a request", fromAdmin, 1200, kServer, 1000, true},
      {"no server known, at the end of the window", fromAdmin, 1000 + kDhcpCheckWindow, 0, 1000, true},
      {"no server known, past the window", fromAdmin, 1001 + kDhcpCheckWindow, 0, 1000, false},
      {"another host, long after a request", fromAdmin, 90000, kServer, 1000, false},
      {"no request and no server", fromServer, 90000, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mayBeDhcpAddressCheck(c.packet.data(), c.now, c.server, c.lastRequest), c.check);
  }
}

TEST(ClassMaskTest, MasksFollowTheFirstOctet) {
  struct Case {
    const char *address;
    const char *mask;
  } cases[] = {
      {"10.1.2.3", "255.0.0.0"},        {"127.255.0.1", "255.0.0.0"},
      {"128.0.0.1", "255.255.0.0"},     {"172.16.0.5", "255.255.0.0"},
      {"192.168.1.5", "255.255.255.0"}, {"223.1.1.1", "255.255.255.0"},
      {"224.0.0.1", "0.0.0.0"},         {"::1", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    vym::net::SockAddress address;
    ASSERT_TRUE(address.initText(c.address));
    vym::net::SockAddress mask = vym::net::classMask(address);
    EXPECT_EQ(mask.isSet() || mask.family() != 0 ? mask.text() : std::string(), c.mask);
  }
}

} // namespace
