// Bulk and interrupt transfers: pieces, short packets, serialised IN
// requests, OUT reported once, video devices in one piece, interrupt errors.
#include <errno.h>

#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// One reply expected for the bulk IN request: the reply code it must carry and how many payload
// bytes it holds.
struct Piece {
  uint32_t code;
  uint32_t length;
};

// The OUT request first loads `queued` bytes into the device, and the IN request then asks for
// `in` bytes. The replies must match `pieces` in order, and their payloads, joined, must equal the
// queued bytes.
struct PieceCase {
  const char *name;
  bool video;
  uint32_t queued; // bytes the device holds for the IN request
  uint32_t in;
  std::vector<Piece> pieces;
};

class BulkPiecesTest : public UrbTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(BulkPiecesTest, EveryInPieceIsReportedAndTheLastEndsTheTransfer) {
  const PieceCase &c = GetParam();
  // The video flag picks the device model, and the case table expects a video device to answer a
  // large IN in a single reply.
  KivTestClient *k = connectDevice(c.video ? makeSimVideoDevice("V") : makeSimLoopbackDevice("L"));
  ASSERT_NE(k, nullptr);
  std::vector<uint8_t> data = pattern(c.queued, 3);
  // Tag 10 writes the data to OUT endpoint 0x01, so the IN on 0x81 can read the same bytes back.
  ASSERT_TRUE(submit(k, 10, 0x01, kBulk, 0, data));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  // An OUT completes with code 0x1008 and a length of 0; its data is not echoed.
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.tag, 10u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.length, 0u);

  ASSERT_TRUE(submit(k, 11, 0x81, kBulk, c.in));
  std::vector<uint8_t> received;
  for (const Piece &p : c.pieces) {
    r = k->reply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, p.code);
    EXPECT_EQ(r.tag, 11u);
    // Every piece must carry 0x5A in word0, not only the final one.
    EXPECT_EQ(r.word0, 0x5Au);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.length, p.length);
    received.insert(received.end(), r.payload.begin(), r.payload.end());
  }
  // The joined payloads must equal the queued bytes exactly, so a piece that repeated or dropped
  // bytes fails here.
  EXPECT_EQ(received, data);
  // The reply with code 0x1008 ends the transfer, so nothing further may arrive after it.
  EXPECT_TRUE(k->quietFor(50));
}

// ThreePieces: 150000 = 65536 + 65536 + 18928, with 0x101C on the first two pieces and 0x1008 on
// the last. ShortPacketInPieceOne: only 70000 bytes are queued, so the transfer ends early at
// 65536 + 4464 even though 150000 were asked.
INSTANTIATE_TEST_SUITE_P(
    Pieces, BulkPiecesTest,
    ::testing::Values(
        PieceCase{"ThreePieces", false, 150000, 150000, {{0x101C, 65536}, {0x101C, 65536}, {0x1008, 18928}}},
        PieceCase{"ShortPacketInPieceOne", false, 70000, 150000, {{0x101C, 65536}, {0x1008, 4464}}},
        PieceCase{"VideoDeviceInOnePiece", true, 150000, 150000, {{0x1008, 150000}}},
        PieceCase{"ZeroBytesIsOnePiece", false, 0, 0, {}}),
    caseName<PieceCase>());

// 131072 bytes is two pieces of 65536, yet the client must see one 0x1008 reply and then silence.
TEST_F(UrbTest, AnOutTransferOfTwoPiecesIsReportedOnce) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("L"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 20, 0x01, kBulk, 0, pattern(131072)));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(k->quietFor(50));
  // Both pieces reached the device: an IN of the whole gets them back.
  ASSERT_TRUE(submit(k, 21, 0x81, kBulk, 65536));
  r = k->reply();
  EXPECT_EQ(r.length, 65536u);
  // The second IN of 65536 returns the second half, which shows the device received both pieces.
  ASSERT_TRUE(submit(k, 22, 0x81, kBulk, 65536));
  r = k->reply();
  EXPECT_EQ(r.length, 65536u);
}

// Neither IN finds data at first. Each later OUT then feeds one waiting IN: tag 30 gets the 10
// bytes and tag 31 gets the 20.
TEST_F(UrbTest, TwoBulkInRequestsOnOneEndpointRunOneAfterTheOther) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("L"));
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(submit(k, 30, 0x81, kBulk, 100));
  ASSERT_TRUE(submit(k, 31, 0x81, kBulk, 100));
  ASSERT_TRUE(k->quietFor(50));
  // Only the first IN is in the kernel; the second waits behind it on the same endpoint.
  EXPECT_EQ(sim->liveUrbs(), 1);
  ASSERT_TRUE(submit(k, 32, 0x01, kBulk, 0, pattern(10)));
  ASSERT_TRUE(submit(k, 33, 0x01, kBulk, 0, pattern(20)));
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  // Four replies are read: two IN completions and two OUT completions, in any order.
  for (int i = 0; i < 4; ++i) {
    KivTestClient::Reply r = k->reply();
    ASSERT_TRUE(r.ok);
    seen.push_back({r.tag, r.length});
  }
  // The OUT completions may come between them; the INs keep their order.
  std::vector<std::pair<uint32_t, uint32_t>> ins;
  for (const auto &s : seen)
    if (s.first == 30 || s.first == 31)
      ins.push_back(s);
  // Tag 30 must end first with the first OUT's 10 bytes, then tag 31 with the second OUT's 20.
  EXPECT_EQ(ins, (std::vector<std::pair<uint32_t, uint32_t>>{{30, 10}, {31, 20}}));
}

TEST_F(UrbTest, AnInterruptErrorIsReportedAsStatusZeroWithItsData) {
  KivTestClient *k = connectDevice(makeSimHidDevice("H"));
  ASSERT_NE(k, nullptr);
  // Every interrupt transfer of the device now ends with -EPROTO, yet the client still sees status
  // 0 and the full 8 bytes.
  sim->withModel(1, "1.2", [](SimUsbModel &m) { m.faults.interruptStatus = -EPROTO; });
  ASSERT_TRUE(submit(k, 40, 0x81, kInterrupt, 8));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.length, 8u);
}

TEST_F(UrbTest, AStallEndsABulkInWithItsStatus) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("L"));
  ASSERT_NE(k, nullptr);
  // The bulk IN now stalls with -EPIPE.
  sim->withModel(1, "1.2", [](SimUsbModel &m) { m.faults.bulkInStatus = -EPIPE; });
  ASSERT_TRUE(submit(k, 41, 0x81, kBulk, 150000));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  // The stall ends the 150000-byte IN at once, in one reply with status 3 and no further pieces.
  EXPECT_EQ(r.status, 3u);
  // The error field carries the negative errno as unsigned bits, so it is cast back to int32_t
  // before comparing.
  EXPECT_EQ(static_cast<int32_t>(r.error), -EPIPE);
  EXPECT_TRUE(k->quietFor(50));
}

// `owner` selects whether the owning client or a fresh one sends the transfer; `status` and
// `error` are the expected refusal.
struct RefusedCase {
  const char *name;
  bool owner;
  uint8_t endpoint, type;
  uint32_t status, error;
};

class RefusedTransferTest : public UrbTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused transfer's OUT bytes are read and dropped: the next request is
// served.
TEST_P(RefusedTransferTest, TheOutDataIsDrainedAndTheSessionGoesOn) {
  const RefusedCase &c = GetParam();
  KivTestClient *owner = connectDevice(makeSimLoopbackDevice("L"));
  ASSERT_NE(owner, nullptr);
  KivTestClient *k = c.owner ? owner : connectClient();
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(
      k->send(8, 50, transfer(c.endpoint, c.type, 0, pattern(1000), {}, c.status == 3 ? 30 : -1), 0x5A));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error, c.error);
  // If the 1000 bytes had been left unread they would be parsed as the next request, and this
  // hello would fail.
  EXPECT_TRUE(hello(k, 77));
}

// A non-owner gets 5/12 and the case with 30 gets 3/19. A transfer type of 7 is answered with
// status 0 and error 0.
INSTANTIATE_TEST_SUITE_P(Refused, RefusedTransferTest,
                         ::testing::Values(RefusedCase{"NotTheOwner", false, 0x01, kBulk, 5, 12},
                                           RefusedCase{"BadRow", true, 0x01, kBulk, 3, 19},
                                           RefusedCase{"TypeAboveThree", true, 0x01, 7, 0, 0}),
                         caseName<RefusedCase>());

} // namespace

namespace {

struct OversizeCase {
  const char *name;
  uint8_t endpoint, type;
  uint32_t inLength, outLength;
  uint32_t packets; // the packet count announced in word0
};

class OversizeTransferTest : public UrbTest, public ::testing::WithParamInterface<OversizeCase> {};

// A transfer beyond the length cap, or an isochronous one announcing more
// packets than the server takes, is answered 3/71 and ends the connection
// before its descriptors or data are read or anything is allocated for them.
TEST_P(OversizeTransferTest, IsRefusedAndEndsTheConnection) {
  const OversizeCase &c = GetParam();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("O"));
  ASSERT_NE(k, nullptr);
  // A server that waited for the announced bytes would answer only after
  // this, long after the client stops waiting.
  usbServerTiming().bodyTimeoutMs = 60000;
  // The body is built by hand so that the header announces its lengths with no descriptors or data
  // behind it; `row` and `port` are the fixture's.
  std::vector<uint8_t> body = {static_cast<uint8_t>(row), static_cast<uint8_t>(port), c.endpoint, c.type};
  KivTestClient::put32(body, c.inLength);
  KivTestClient::put32(body, c.outLength);
  // word0 holds the packet count in bits 8–31 above the low byte 0x5A. For 129 packets that gives
  // 0x815A, and for 0xFFFFFF packets 0xFFFFFF5A.
  ASSERT_TRUE(k->send(8, 60, body, (c.packets & 0xFFFFFF) << 8 | 0x5A));
  KivTestClient::Reply r = k->reply();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1008u);
  EXPECT_EQ(r.tag, 60u);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 71u);
  EXPECT_TRUE(k->closedByServer());
  // Nothing was submitted for the refused transfer.
  EXPECT_EQ(sim->liveUrbs(), 0);
}

// 16u * 1024 * 1024 + 1 = 16777217 is one byte over the cap. The case with 129 packets asks only
// 1032 bytes, so the packet count alone triggers the refusal.
INSTANTIATE_TEST_SUITE_P(
    Oversize, OversizeTransferTest,
    ::testing::Values(OversizeCase{"InBeyond16MiB", 0x81, kBulk, 16u * 1024 * 1024 + 1, 0, 0},
                      OversizeCase{"OutBeyond16MiB", 0x01, kBulk, 0, 16u * 1024 * 1024 + 1, 0},
                      OversizeCase{"Iso129Packets", 0x81, 0, 129 * 8, 0, 129},
                      OversizeCase{"IsoAnnouncingAllPackets", 0x81, 0, 1024, 0, 0xFFFFFF}),
    caseName<OversizeCase>());

} // namespace
