#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <thread>

#include "support/case_name.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/gratuitous_arp.h"
#include "vevevadezi/vym/core/net/sock_address.h"

using namespace vym::net;

namespace {

std::string lower(const EtherAddress &m) {
  char buf[EtherAddress::kTextSize];
  m.format(buf);
  return buf;
}

struct ParseCase {
  const char *before;
  const char *text;
  bool changed;
  const char *after;
};

class EtherAddressParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EtherAddressParse, StoresSixGroupsOrThreeBehindTheMakersPrefix) {
  const ParseCase &c = GetParam();
  EtherAddress m;
  ASSERT_TRUE(c.before[0] == '\0' || m.parse(c.before) || !m.isSet());
  EXPECT_EQ(m.parse(c.text), c.changed) << c.text;
  EXPECT_EQ(lower(m), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EtherAddressParse,
    ::testing::Values(ParseCase{"", "12:34:56", true, "0e:4d:7a:12:34:56"},
                      ParseCase{"", "1:2:3:4:5:6", true, "01:02:03:04:05:06"},
                      ParseCase{"", "AA:bb:Cc:dD:ee:FF", true, "aa:bb:cc:dd:ee:ff"},
                      ParseCase{"", " 1: 2:3:4:5:6", true, "01:02:03:04:05:06"}, // blanks as scanf skips them
                      ParseCase{"", "a:b:c:d:e:f:9", true,
                                "0a:0b:0c:0d:0e:0f"}, // a seventh group is not read
                      ParseCase{"", "100:2:3:4:5:6", true, "00:02:03:04:05:06"}, // low 8 bits only
                      ParseCase{"", "fffffffffffffffffff:1:2", true, "0e:4d:7a:ff:01:02"},
                      ParseCase{"1:2:3:4:5:6", "1:2:3:4", false, "01:02:03:04:05:06"},
                      ParseCase{"1:2:3:4:5:6", "01:02:03:04:05:06", false, "01:02:03:04:05:06"},
                      ParseCase{"1:2:3:4:5:6", "", false, "01:02:03:04:05:06"},
                      ParseCase{"1:2:3:4:5:6", "xx:yy", false, "01:02:03:04:05:06"},
                      ParseCase{"1:2:3:4:5:6", "1-2-3-4-5-6", false, "01:02:03:04:05:06"},
                      ParseCase{"1:2:3:4:5:6", "1:2", false, "01:02:03:04:05:06"}),
    [](const ::testing::TestParamInfo<ParseCase> &info) {
      return readableCaseName(info.index, std::string(info.param.before) + " then " + info.param.text);
    });

TEST(EtherAddress, NullTextChangesNothing) {
  EtherAddress m;
  EXPECT_FALSE(m.parse(nullptr));
  EXPECT_FALSE(m.isSet());
}

TEST(EtherAddress, TextForms) {
  EtherAddress m;
  m.parse("0e:4d:7a:ab:cd:ef");
  EXPECT_STREQ(m.upperText(), "0E:4D:7A:AB:CD:EF");
  EXPECT_EQ(lower(m), "0e:4d:7a:ab:cd:ef");

  char small[6];
  EXPECT_EQ(m.format(small, sizeof(small)), 5);
  EXPECT_STREQ(small, "0e:4d");

  char *text = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&text, &size);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(m.print(file), 17);
  fclose(file);
  EXPECT_STREQ(text, "0e:4d:7a:ab:cd:ef");
  free(text);

  // upperText's buffer belongs to the calling thread.
  const char *mine = m.upperText();
  std::thread other([] {
    EtherAddress o;
    o.parse("1:2:3:4:5:6");
    o.upperText();
  });
  other.join();
  EXPECT_STREQ(mine, "0E:4D:7A:AB:CD:EF");
}

TEST(EtherAddress, CopiesAndDiffers) {
  EtherAddress a, b;
  a.parse("1:2:3:4:5:6");
  EXPECT_TRUE(a.differs(b));
  b.assign(a);
  EXPECT_FALSE(a.differs(b));
  b.bytes[5] = 7;
  EXPECT_TRUE(a.differs(b));
  EtherAddress c;
  c.initCopy(b);
  EXPECT_EQ(lower(c), "01:02:03:04:05:07");
}

TEST(EtherAddress, MulticastMapping) {
  struct {
    uint8_t group[4];
    const char *expected;
  } cases[] = {{{224, 0, 0, 251}, "01:00:5e:00:00:fb"},
               {{239, 255, 0, 1}, "01:00:5e:7f:00:01"},
               {{224, 128, 1, 22}, "01:00:5e:00:01:16"},
               {{224, 0, 0, 1}, "01:00:5e:00:00:01"}};
  for (const auto &c : cases) {
    SockAddress group;
    group.initOctets(c.group[0], c.group[1], c.group[2], c.group[3]);
    EtherAddress m;
    m.initMulticast(group);
    EXPECT_EQ(lower(m), c.expected);
  }
}

TEST(EtherAddress, InterfaceThatCannotBeAskedLeavesZero) {
  for (const char *name : {"vymnosuchif0", "a-name-much-longer-than-ifnamsiz"}) {
    EtherAddress m;
    m.parse("1:2:3:4:5:6");
    EXPECT_FALSE(m.initFromInterface(name)) << name;
    EXPECT_FALSE(m.isSet()) << name;
  }
  // The loopback device exists everywhere and has the all-zero address.
  EtherAddress lo;
  lo.parse("1:2:3:4:5:6");
  EXPECT_TRUE(lo.initFromInterface("lo"));
  EXPECT_FALSE(lo.isSet());
}

// ---- gratuitous ARP ------------------------------------------------------------

TEST(GratuitousArp, FrameLayout) {
  EtherAddress sender;
  sender.parse("0e:4d:7a:01:02:03");
  SockAddress ip;
  ip.initText("192.0.2.10");

  const uint8_t expected[kGratuitousArpSize] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // destination: broadcast
      0x0e, 0x4d, 0x7a, 0x01, 0x02, 0x03, // source
      0x08, 0x06,                         // ARP
      0x00, 0x01,                         // hardware: Ethernet
      0x08, 0x00,                         // protocol: IPv4
      6,    4,                            // address lengths
      0x00, 0x02,                         // reply
      0x0e, 0x4d, 0x7a, 0x01, 0x02, 0x03, // sender MAC
      192,  0,    2,    10,               // sender IP
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // target MAC
      192,  0,    2,    10,               // target IP = sender IP
  };
  uint8_t frame[kGratuitousArpSize];
  memset(frame, 0xAA, sizeof(frame));
  buildGratuitousArp(sender, ip, frame);
  for (size_t i = 0; i < kGratuitousArpSize; ++i)
    EXPECT_EQ(frame[i], expected[i]) << "byte " << i;

  // An IPv4-mapped value announces its IPv4 address.
  SockAddress mapped;
  mapped.initText("::ffff:192.0.2.10");
  uint8_t again[kGratuitousArpSize];
  buildGratuitousArp(sender, mapped, again);
  EXPECT_EQ(memcmp(frame, again, sizeof(frame)), 0);
}

TEST(GratuitousArp, SendReportsFailure) {
  SockAddress ip;
  ip.initText("192.0.2.10");
  EtherAddress m;
  m.parse("0e:4d:7a:01:02:03");
  // Without CAP_NET_RAW the socket fails; with it the bind to a missing device does.
  EXPECT_FALSE(sendGratuitousArp("vymnosuchif0", &m, ip));
  EXPECT_FALSE(sendGratuitousArp("fourteen-chars", &m, ip));
  EXPECT_FALSE(sendGratuitousArp(nullptr, &m, ip));
}

} // namespace
