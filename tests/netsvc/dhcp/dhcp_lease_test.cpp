#include "vevevadezi/vym/netsvc/dhcp/dhcp_lease.h"

#include <gtest/gtest.h>

using namespace vym::netsvc;

namespace {

struct TimesCase {
  const char *name;
  std::optional<uint32_t> lease, t1, t2;
  uint32_t wantLease, wantT1, wantT2;
};

TEST(LeaseTimesTest, ServerTimesAreClampedAndKeptInOrder) {
  const TimesCase cases[] = {
      {"lease only", 120, {}, {}, 120, 60, 105},
      {"server's T1 and T2", 120, 10, 15, 120, 10, 15},
      {"server's T1 only", 120, 10, {}, 120, 10, 105},
      {"infinite lease", 0xffffffff, {}, {}, 0, 0, 0},
      {"infinite lease ignores T1", 0xffffffff, 100, {}, 0, 0, 0},
      {"lease above the limit", 0x03000000, {}, {}, 0x2000000, 0x1000000, 0x1C00000},
      {"T1 above the limit", 0x03000000, 0x01000001, {}, 0x2000000, 0x1000000, 0x1C00000},
      {"T2 before T1", 1000, 600, 300, 1000, 500, 875},
      {"T2 after the lease", 1000, 100, 2000, 1000, 500, 875},
      {"T1 after the lease", 1000, 2000, {}, 1000, 500, 875},
      {"T1 of zero", 1000, 0, 800, 1000, 500, 875},
      {"T1 equal to T2 equal to the lease", 100, 100, 100, 100, 100, 100},
      {"a one-second lease", 1, {}, {}, 1, 1, 1},
  };
  for (const TimesCase &c : cases) {
    SCOPED_TRACE(c.name);
    DhcpReply reply;
    reply.leaseTime = c.lease;
    reply.renewalTime = c.t1;
    reply.rebindingTime = c.t2;
    LeaseTimes t = leaseTimesOf(reply, 0);
    EXPECT_EQ(t.lease, c.wantLease);
    EXPECT_EQ(t.t1, c.wantT1);
    EXPECT_EQ(t.t2, c.wantT2);
  }
}

TEST(LeaseTimesTest, AReplyWithoutLeaseKeepsThePreviousOne) {
  DhcpReply reply;
  LeaseTimes t = leaseTimesOf(reply, 200);
  EXPECT_EQ(t.lease, 200u);
  EXPECT_EQ(t.t1, 100u);
  EXPECT_EQ(t.t2, 175u);
}

TEST(ServerTextTest, ControlCharactersAreRefusedAndTrailingNulsDropped) {
  struct Case {
    const char *name;
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "test.lan", "test.lan"},
      {"trailing NULs", std::string("test.lan\0\0", 10), "test.lan"},
      {"a NUL inside", std::string("a\0b", 3), std::nullopt},
      {"a line feed", "lan\nnameserver 6.6.6.6", std::nullopt},
      {"a carriage return", "lan\r", std::nullopt},
      {"a tab", "a\tb", std::nullopt},
      {"DEL", "a\x7f", std::nullopt},
      {"empty", "", std::nullopt},
      {"only a NUL", std::string("\0", 1), std::nullopt},
      {"eight-bit bytes", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storableServerText(c.raw), c.want);
  }
}

} // namespace
