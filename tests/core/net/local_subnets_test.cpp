// Which datagram sources lie on the receiving link: the device's subnets
// and the link-local ranges.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "vevevadezi/vym/core/net/local_subnets.h"

namespace vym::net {
namespace {

TEST(LocalSubnets, ASourceIsOnTheLinkWhenOnASubnetOrLinkLocal) {
  const std::vector<Ipv4Subnet> subnets = {{inet_addr("192.0.2.10"), inet_addr("255.255.255.0")},
                                           {inet_addr("198.51.100.20"), inet_addr("255.255.255.252")},
                                           {0, 0}}; // no address: no subnet
  const struct {
    const char *source;
    bool onLink;
  } cases[] = {
      {"192.0.2.1", true},        {"192.0.2.255", true},
      {"192.0.3.1", false},       {"198.51.100.21", true},
      {"198.51.100.24", false},   {"203.0.113.9", false},
      {"169.254.7.8", true},      {"0.0.0.0", false},
      {"::ffff:192.0.2.7", true}, {"::ffff:203.0.113.9", false},
      {"fe80::1", true},          {"febf::1", true},
      {"fec0::1", false},         {"2001:db8::1", false},
  };
  for (const auto &c : cases) {
    SockAddress source;
    ASSERT_TRUE(source.initText(c.source) || std::string(c.source) == "0.0.0.0") << c.source;
    EXPECT_EQ(onLocalLink(source, subnets), c.onLink) << c.source;
  }
  // Without an address nothing is on the link; with link-local addresses
  // alone every IPv4 host is, and a routable address ends that.
  SockAddress offLink;
  offLink.initText("203.0.113.9");
  EXPECT_FALSE(onLocalLink(offLink, {}));
  EXPECT_FALSE(onLocalLink(offLink, {{0, 0}}));
  const Ipv4Subnet linkLocal = {inet_addr("169.254.3.4"), inet_addr("255.255.0.0")};
  EXPECT_TRUE(onLocalLink(offLink, {linkLocal}));
  EXPECT_FALSE(onLocalLink(offLink, {linkLocal, subnets[0]}));
  EXPECT_FALSE(onLocalLink(offLink, {subnets[0], linkLocal}));
  SockAddress routedV6;
  routedV6.initText("2001:db8::1");
  EXPECT_FALSE(onLocalLink(routedV6, {linkLocal}));
}

// A device that does not exist has no subnets (the box tests read real
// ones).
TEST(LocalSubnets, AMissingDeviceHasNoSubnets) {
  EXPECT_TRUE(deviceSubnets("no-such-dev").empty());
  EXPECT_TRUE(deviceSubnets(nullptr).empty());
}

} // namespace
} // namespace vym::net
