// Isochronous transfers: packet descriptors, packing, per-packet errors and
// packet lengths that do not fit the buffer.
#include <errno.h>

#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// The three packets add up to 342, the IN length. Packet 1 is set to fail with -EXDEV and packet 2
// to return only 20 bytes. So the reply holds three 16-byte descriptors (48 bytes) followed by 192
// + 0 + 20 packed data bytes.
TEST_F(UrbTest, IsoInPacksThePacketsAndDescribesEach) {
  KivTestClient *k = connectDevice(makeSimIsoDevice("I"));
  ASSERT_NE(k, nullptr);
  sim->withModel(1, "1.2", [](SimUsbModel &m) {
    m.faults.isoPacketStatus[1] = -EXDEV;
    m.faults.isoPacketActual[2] = 20;
  });
  ASSERT_TRUE(submit(k, 60, 0x82, kIso, 342, {}, {{192, 0}, {100, 0}, {50, 0}}));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, 0u);
  // word0 carries the packet count from bit 8 up and 0x5A in the low byte, the same way submit()
  // builds it: 3 packets give 0x35A.
  EXPECT_EQ(r.word0, 3u << 8 | 0x5A);
  ASSERT_EQ(r.length, 48u + 192u + 20u);
  struct Expected {
    int32_t status;
    uint32_t offset, actual;
  } expected[3] = {{0, 0, 192}, {-EXDEV, 192, 0}, {0, 192, 20}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<int32_t>(le32(r.payload, 16 * i)), expected[i].status) << "packet " << i;
    EXPECT_EQ(le32(r.payload, 16 * i + 4), expected[i].offset) << "packet " << i;
    EXPECT_EQ(le32(r.payload, 16 * i + 8), expected[i].actual) << "packet " << i;
    // Each descriptor is four little-endian words (status, offset, actual length, then a word the
    // test expects to be 0x12345678), 16 bytes per packet.
    EXPECT_EQ(le32(r.payload, 16 * i + 12), 0x12345678u) << "packet " << i;
  }
  // The device fills each packet with its offset in the whole buffer: packet
  // 2 started at 292 before packing.
  EXPECT_EQ(r.payload[48 + 191], 191);
  // 292 does not fit in a byte, so the expected value is 292 mod 256 = 36; the last of the 20
  // bytes is (292 + 19) mod 256 = 55.
  EXPECT_EQ(r.payload[48 + 192], static_cast<uint8_t>(292));
  EXPECT_EQ(r.payload[48 + 211], static_cast<uint8_t>(292 + 19));
}

TEST_F(UrbTest, IsoOutReportsItsPacketCount) {
  KivTestClient *k = connectDevice(makeSimIsoDevice("I"));
  ASSERT_NE(k, nullptr);
  // Two 192-byte packets fill the 384-byte OUT buffer exactly. The reply carries no data (length
  // 0) but still reports the packet count 2 in word0.
  ASSERT_TRUE(submit(k, 61, 0x02, kIso, 0, pattern(384), {{192, 0}, {192, 0}}));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.word0, 2u << 8 | 0x5A);
  EXPECT_EQ(r.length, 0u);
}

// One refused case: the endpoint, the IN length, the OUT data size and packets whose lengths add
// up to more than that buffer.
struct IsoRefusal {
  const char *name;
  uint8_t endpoint;
  uint32_t in;
  size_t out;
  std::vector<UrbTest::IsoPacket> packets;
};

class IsoRefusalTest : public UrbTest, public ::testing::WithParamInterface<IsoRefusal> {};

// Packets longer in sum than the buffer would let the device write past it.
TEST_P(IsoRefusalTest, PacketsBeyondTheBufferAreRefused) {
  const IsoRefusal &c = GetParam();
  KivTestClient *k = connectDevice(makeSimIsoDevice("I"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 62, c.endpoint, kIso, c.in, pattern(c.out), c.packets));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  // The refusal comes back as status 3 with error 71, and no URB stays live. The hello afterwards
  // shows that the client's connection still works.
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 71u);
  EXPECT_EQ(sim->liveUrbs(), 0);
  EXPECT_TRUE(hello(k, 5));
}

// "In" asks for one 192-byte packet against a 100-byte IN buffer; "Out" sends 2 × 192 = 384 bytes
// of packets against 200 bytes of data.
INSTANTIATE_TEST_SUITE_P(IsoRefusals, IsoRefusalTest,
                         ::testing::Values(IsoRefusal{"In", 0x82, 100, 0, {{192, 0}}},
                                           IsoRefusal{"Out", 0x02, 0, 200, {{192, 0}, {192, 0}}}),
                         caseName<IsoRefusal>());

} // namespace
