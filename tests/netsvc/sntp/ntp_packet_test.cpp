#include "vevevadezi/vym/netsvc/sntp/ntp_packet.h"

#include <gtest/gtest.h>
#include <string.h>
#include <vector>

#include "netsvc/sntp/ntp_test_packets.h"
#include "support/case_name.h"

using namespace vym::netsvc;

namespace {

TEST(SntpRequest, IsVersionOneClientModeWithPollFourAndZeros) {
  uint8_t request[kNtpPacketSize];
  memset(request, 0xAA, sizeof request);
  buildSntpRequest(request);
  uint8_t expected[kNtpPacketSize] = {0x0B, 0, 4, 0};
  EXPECT_EQ(0, memcmp(expected, request, sizeof request));
}

struct ReplyCase {
  const char *name;
  std::vector<uint8_t> bytes;
  SntpReplyCheck expected;
};

class SntpReplyTable : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SntpReplyTable, IsCheckedBeforeItMaySetTheClock) {
  const ReplyCase &c = GetParam();
  SntpReply out;
  EXPECT_EQ(c.expected, checkSntpReply(c.bytes.data(), c.bytes.size(), &out));
}

std::vector<uint8_t> sized(size_t n) {
  std::vector<uint8_t> r = ntpReply(0x24, 2, 3786825600u);
  r.resize(n, 0);
  return r;
}

const ReplyCase kReplies[] = {
    {"v4 server stratum 2", ntpReply(0x24, 2, 3786825600u), SntpReplyCheck::Ok},
    {"v1 server stratum 1", ntpReply(0x0C, 1, 3786825600u), SntpReplyCheck::Ok},
    {"stratum 15, leap second ahead", ntpReply(0x64, 15, 3786825600u), SntpReplyCheck::Ok},
    {"only a fraction", ntpReply(0x24, 2, 0, 1), SntpReplyCheck::Ok},
    {"47 bytes", sized(47), SntpReplyCheck::WrongLength},
    {"49 bytes", sized(49), SntpReplyCheck::WrongLength},
    {"empty", {}, SntpReplyCheck::WrongLength},
    {"client mode echoed", ntpReply(0x23, 2, 3786825600u), SntpReplyCheck::NotFromServer},
    {"broadcast mode", ntpReply(0x25, 2, 3786825600u), SntpReplyCheck::NotFromServer},
    {"symmetric active", ntpReply(0x21, 2, 3786825600u), SntpReplyCheck::NotFromServer},
    {"unsynchronised server", ntpReply(0xE4, 2, 3786825600u), SntpReplyCheck::Unsynchronised},
    {"kiss-o'-death", ntpReply(0x24, 0, 3786825600u), SntpReplyCheck::BadStratum},
    {"stratum 16", ntpReply(0x24, 16, 3786825600u), SntpReplyCheck::BadStratum},
    {"unsynchronised without time", ntpReply(0xE4, 0, 0), SntpReplyCheck::Unsynchronised},
    {"no transmit time", ntpReply(0x24, 2, 0), SntpReplyCheck::NoTransmitTime},
};

INSTANTIATE_TEST_SUITE_P(Replies, SntpReplyTable, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<ReplyCase> &info) {
                           return readableCaseName(info.index, info.param.name);
                         });

TEST(SntpReply, FieldsAreReadBigEndian) {
  std::vector<uint8_t> r = ntpReply(0x5C, 3, 0x01020304u, 0xA0B0C0D0u);
  SntpReply out;
  EXPECT_EQ(SntpReplyCheck::Ok, checkSntpReply(r.data(), r.size(), &out));
  EXPECT_EQ(1, out.leap);
  EXPECT_EQ(3, out.version);
  EXPECT_EQ(4, out.mode);
  EXPECT_EQ(3, out.stratum);
  EXPECT_EQ(0x01020304u, out.transmitSeconds);
  EXPECT_EQ(0xA0B0C0D0u, out.transmitFraction);
  EXPECT_EQ(SntpReplyCheck::WrongLength, checkSntpReply(nullptr, kNtpPacketSize, &out));
}

TEST(NtpSeconds, MapToUnixTimeAcrossTheEraRollover) {
  struct {
    uint32_t ntp;
    int64_t unix;
  } const cases[] = {
      {3786825600u, 1577836800}, // 2020-01-01
      {2208988800u, 0},          // 1970-01-01
      {0xFFFFFFFFu, 2085978495}, // the last second of era 0, 2036-02-07
      {0u, 2085978496},          // era 1 starts
      {2208988799u, 4294967295}, // 2106-02-07, the end of the window
      {3913056000u, 1704067200}, // 2024-01-01
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.unix, ntpSecondsToUnix(c.ntp)) << c.ntp;
}

} // namespace
