#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

#include <gtest/gtest.h>

#include "dhcp_test_bytes.h"
#include "vevevadezi/vym/core/text/byte_order.h"

using namespace vym::netsvc;
using namespace dhcptest;
using vym::text::getBe16;
using vym::text::getBe32;

namespace {

DhcpRequestFields fields(uint32_t requested = 0, uint32_t server = 0) {
  DhcpRequestFields f;
  f.mac = kMac;
  f.xid = 0x11223344;
  f.secs = 7;
  f.requested = requested;
  f.serverId = server;
  f.hostName = "box-1";
  return f;
}

Found option(const DhcpMessage &m, uint8_t code) {
  return findOption(m.data(), m.size(), code);
}

TEST(DhcpRequestTest, DiscoverCarriesTheOptionsOfItsKind) {
  struct Case {
    const char *name;
    uint32_t requested;
    Bytes list;
  } cases[] = {
      {"without a stored address", 0, {1, 3, 12, 44}},
      {"with a stored address", ip(10, 0, 0, 7), {50, 1, 3, 12, 44}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DhcpMessage m = buildDiscover(fields(c.requested));
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(getBe32(&m[4]), 0x11223344u);
    EXPECT_EQ(getBe16(&m[8]), 7);
    EXPECT_EQ(getBe16(&m[10]), 0x8000);
    EXPECT_EQ(getBe32(&m[236]), 0x63825363u);
    EXPECT_EQ(option(m, kOptMessageType).value, Bytes{1});
    EXPECT_EQ(option(m, kOptParameterList).value, c.list);
    EXPECT_EQ(option(m, kOptHostName).value, text(std::string("box-1", 6))); // with its NUL
    EXPECT_EQ(option(m, kOptClientId).value, (Bytes{1, 0x0e, 0x4d, 0x7a, 1, 2, 3}));
    Found requested = option(m, kOptRequestedAddress);
    EXPECT_EQ(requested.found, c.requested != 0);
    if (requested.found) {
      EXPECT_EQ(requested.value, word(c.requested));
    }
  }
}

TEST(DhcpRequestTest, RequestNamesTheServerOnlyWhenKnown) {
  const Bytes kList{1, 3, 6, 15, 7, 44, 51, 54, 58, 59, 12, 69, 42, 2};
  for (uint32_t server : {0u, ip(10, 0, 0, 1)}) {
    SCOPED_TRACE(server);
    DhcpRequestFields f = fields(ip(10, 0, 0, 9), server);
    f.broadcast = false;
    f.ciaddr = ip(10, 0, 0, 9);
    DhcpMessage m = buildRequest(f);
    EXPECT_EQ(option(m, kOptMessageType).value, Bytes{3});
    EXPECT_EQ(option(m, kOptParameterList).value, kList);
    EXPECT_EQ(option(m, kOptRequestedAddress).value, word(ip(10, 0, 0, 9)));
    EXPECT_EQ(option(m, kOptServerId).found, server != 0);
    EXPECT_EQ(getBe16(&m[10]), 0);
    EXPECT_EQ(getBe32(&m[12]), ip(10, 0, 0, 9));
  }
}

TEST(DhcpRequestTest, BootpRequestHasAnAllPadOptionArea) {
  DhcpRequestFields f = fields(ip(10, 0, 0, 9));
  f.ciaddr = ip(10, 0, 0, 9);
  DhcpMessage m = buildBootpRequest(f);
  EXPECT_EQ(getBe32(&m[12]), 0u);
  EXPECT_EQ(getBe32(&m[236]), 0x63825363u);
  for (size_t i = kDhcpFixedSize; i < m.size(); ++i)
    ASSERT_EQ(m[i], 0) << "at " << i;
}

TEST(InternetChecksumTest, KnownSums) {
  // The worked example of RFC 1071: the sum is 0xDDF2.
  const uint8_t even[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(internetChecksum(even, sizeof(even)), 0x220d);
  // An odd trailing byte counts as its high half.
  const uint8_t odd[] = {0x00, 0x01, 0xf2};
  EXPECT_EQ(internetChecksum(odd, sizeof(odd)), static_cast<uint16_t>(~(0x0001 + 0xf200)));
  // The carries fold back in.
  const uint8_t carry[] = {0xff, 0xff, 0x00, 0x02};
  EXPECT_EQ(internetChecksum(carry, sizeof(carry)), static_cast<uint16_t>(~0x0002));
}

TEST(DhcpFrameTest, HeadersAndChecksumsVerify) {
  DhcpMessage m = buildDiscover(fields(ip(192, 168, 7, 20)));
  DhcpFrame f = buildBroadcastFrame(m);
  ASSERT_EQ(f.size(), 576u);
  EXPECT_EQ(f[0], 0x45);
  EXPECT_EQ(getBe16(&f[2]), 576);
  EXPECT_EQ(f[8], 64);
  EXPECT_EQ(f[9], 17);
  EXPECT_EQ(getBe32(&f[12]), 0u);
  EXPECT_EQ(getBe32(&f[16]), 0xffffffffu);
  // A header with its checksum sums to all ones.
  EXPECT_EQ(internetChecksum(f.data(), 20), 0);
  EXPECT_EQ(getBe16(&f[20]), 68);
  EXPECT_EQ(getBe16(&f[22]), 67);
  EXPECT_EQ(getBe16(&f[24]), 556);
  EXPECT_NE(getBe16(&f[26]), 0);
  // The UDP checksum over the pseudo-header, header and payload.
  Bytes pseudo = cat({word(0), word(0xffffffff), {0, 17, 0x02, 0x2c}});
  pseudo.insert(pseudo.end(), f.begin() + 20, f.end());
  EXPECT_EQ(internetChecksum(pseudo.data(), pseudo.size()), 0);
  EXPECT_TRUE(std::equal(m.begin(), m.end(), f.begin() + 28));
}

TEST(DhcpFrameTest, AComputedUdpChecksumOfZeroGoesOutAsAllOnes) {
  // The low word of the xid enters the sum once: taking the checksum of a
  // frame with xid 0 as that word makes the sum all ones, so the computed
  // checksum is 0, which on the wire would mean "no checksum".
  DhcpRequestFields f = fields();
  f.xid = 0;
  uint16_t first = getBe16(&buildBroadcastFrame(buildDiscover(f))[26]);
  ASSERT_NE(first, 0xffff);
  f.xid = first;
  DhcpFrame frame = buildBroadcastFrame(buildDiscover(f));
  EXPECT_EQ(getBe16(&frame[26]), 0xffff);
  Bytes pseudo = cat({word(0), word(0xffffffff), {0, 17, 0x02, 0x2c}});
  pseudo.insert(pseudo.end(), frame.begin() + 20, frame.end());
  EXPECT_EQ(internetChecksum(pseudo.data(), pseudo.size()), 0);
}

TEST(DhcpReplyTest, OnlyRepliesToOurRequestAreTaken) {
  const uint32_t xid = 0xabcdef01;
  Bytes good = reply(xid, ip(10, 0, 0, 5), {255});
  struct Case {
    const char *name;
    size_t at;
    uint8_t value;
    size_t len;
    bool taken;
  } cases[] = {
      {"our reply", 0, 2, good.size(), true},
      {"only the fixed part", 0, 2, kDhcpFixedSize, true},
      {"shorter than the fixed part", 0, 2, kDhcpFixedSize - 1, false},
      {"a request", 0, 1, good.size(), false},
      {"another client's MAC", 33, 0x04, good.size(), false},
      {"another transaction", 7, 0x02, good.size(), false},
      {"no magic cookie", 239, 0x64, good.size(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = good;
    m[c.at] = c.value;
    EXPECT_EQ(isReplyFor(m.data(), c.len, kMac, xid), c.taken);
  }
}

TEST(DhcpReplyTest, MessageTypeNeedsItsValueByte) {
  struct Case {
    const char *name;
    Bytes options;
    int type;
  } cases[] = {
      {"an ACK after pads", {0, 0, 53, 1, 5, 255}, kDhcpAck},
      {"no option 53 (BOOTP)", {1, 4, 255, 255, 255, 0, 255}, kDhcpNone},
      {"option 53 of length 0", {53, 0, 255}, kDhcpNone},
      {"option 53 cut by the end of the data", {53, 1}, kDhcpNone},
      {"after the end option", {255, 53, 1, 2}, kDhcpNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = reply(1, 0, c.options);
    EXPECT_EQ(replyMessageType(m.data(), m.size()), c.type);
    EXPECT_EQ(parseReply(m.data(), m.size()).type, c.type);
  }
}

TEST(DhcpReplyTest, AddressesAndOptionsAreRead) {
  Bytes m = reply(1, ip(10, 77, 0, 100),
                  cat({opt(53, {5}),
                       opt(1, word(ip(255, 255, 255, 0))),
                       opt(3, cat({word(ip(10, 77, 0, 1)), word(ip(10, 77, 0, 2))})),
                       opt(6, cat({word(ip(10, 77, 0, 1)), word(ip(10, 77, 0, 3))})),
                       opt(42, word(ip(10, 77, 0, 4))),
                       opt(54, word(ip(10, 77, 0, 1))),
                       opt(51, word(120)),
                       opt(58, word(10)),
                       opt(59, word(15)),
                       opt(12, text("host")),
                       opt(15, text(std::string("test.lan\0", 9))),
                       {255}}),
                  ip(10, 77, 0, 9));
  DhcpReply r = parseReply(m.data(), m.size());
  EXPECT_EQ(r.yiaddr, ip(10, 77, 0, 100));
  EXPECT_EQ(r.siaddr, ip(10, 77, 0, 9));
  EXPECT_EQ(r.netmask, ip(255, 255, 255, 0));
  EXPECT_EQ(r.router, ip(10, 77, 0, 1));
  EXPECT_EQ(r.dnsPrimary, ip(10, 77, 0, 1));
  EXPECT_EQ(r.dnsSecondary, ip(10, 77, 0, 3));
  EXPECT_EQ(r.ntpServer, ip(10, 77, 0, 4));
  EXPECT_EQ(r.serverId, ip(10, 77, 0, 1));
  EXPECT_EQ(r.leaseTime, 120u);
  EXPECT_EQ(r.renewalTime, 10u);
  EXPECT_EQ(r.rebindingTime, 15u);
  EXPECT_EQ(r.hostName, "host");
  EXPECT_EQ(r.domainName, std::string("test.lan\0", 9));
}

TEST(DhcpReplyTest, OptionsAreReadOnlyWithinTheirLengthAndTheData) {
  const Bytes kDns1 = word(ip(10, 0, 0, 1));
  struct Case {
    const char *name;
    Bytes options;
    bool hasDns;
    uint32_t secondary;
    bool hasMask;
  } cases[] = {
      {"one DNS server", cat({opt(6, kDns1), {255}}), true, 0, false},
      {"DNS option of 5 bytes", cat({opt(6, cat({kDns1, {9}})), {255}}), true, 0, false},
      {"DNS option of 7 bytes", cat({opt(6, cat({kDns1, {9, 9, 9}})), {255}}), true, 0, false},
      {"two DNS servers", cat({opt(6, cat({kDns1, word(ip(10, 0, 0, 2))})), {255}}), true, ip(10, 0, 0, 2),
       false},
      {"DNS option of 3 bytes", cat({opt(6, {10, 0, 0}), {255}}), false, 0, false},
      {"netmask of 2 bytes", cat({opt(1, {255, 255}), {255}}), false, 0, false},
      {"netmask cut by the end of the data", {1, 4, 255, 255}, false, 0, false},
      {"a length byte and nothing more", {6}, false, 0, false},
      {"an option past a long one that overruns",
       {1, 4, 255, 255, 255, 0, 6, 200, 10, 0, 0, 1},
       false,
       0,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = reply(1, 0, c.options);
    DhcpReply r = parseReply(m.data(), m.size());
    EXPECT_EQ(r.dnsPrimary.has_value(), c.hasDns);
    EXPECT_EQ(r.dnsSecondary, c.secondary);
    EXPECT_EQ(r.netmask.has_value(), c.hasMask);
  }
}

TEST(DhcpReplyTest, HostNameKeepsAtMost63Bytes) {
  std::string name(80, 'h');
  Bytes m = reply(1, 0, cat({opt(12, text(name)), {255}}));
  EXPECT_EQ(parseReply(m.data(), m.size()).hostName, std::string(63, 'h'));
}

TEST(DhcpReplyTest, TooShortForTheFixedPartGivesNothing) {
  Bytes m = reply(1, ip(10, 0, 0, 1), {});
  DhcpReply r = parseReply(m.data(), kDhcpFixedSize - 1);
  EXPECT_EQ(r.yiaddr, 0u);
  EXPECT_EQ(r.type, kDhcpNone);
}

} // namespace
