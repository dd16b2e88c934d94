// The client's request encoding and its splitting of the server's byte
// stream, checked against bytes written out by hand from the protocol.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kiv/codec.h"
#include "kiv/script.h"

using namespace kiv;

namespace {

// Vectors are written as spaced hex text for reading; a text that does not parse fails the test
// and names the text.
Bytes hex(const char *text) {
  Bytes b;
  EXPECT_TRUE(parseHex(text, &b)) << text;
  return b;
}

struct RequestCase {
  const char *name;
  Bytes bytes;
  const char *expected;
};

// Each case pairs bytes built by the encoder with hand-written hex. A request header is four
// big-endian words (word0, command, tag, body length) followed by the body.
class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchTheWireLayout) {
  // Both sides are compared as hex text, up to 1000 bytes, so a mismatch prints readable bytes.
  EXPECT_EQ(toHex(GetParam().bytes, 1000), toHex(hex(GetParam().expected), 1000));
}

// Worked lengths: a connect body is 0x22 = 34 bytes (row, port, 32-byte zero-padded name); the
// bulk body is 12 bytes with 0x249f0 = 150000; the iso body is 0x30 = 48 = 12 + 2 descriptors of
// 16 little-endian bytes + 4 data bytes. transferWord0 puts the count above the low byte: count 2
// with 0x11 gives 0x211, and 0x1000001 keeps only its low 24 bits, giving 0x000001ff.
INSTANTIATE_TEST_SUITE_P(
    Kiv, RequestBytes,
    ::testing::Values(
        RequestCase{"HelloWithTag5", encodeRequest(kGetServerInfo, 5, {}),
                    "00000000 0000001b 00000005 00000000"},
        RequestCase{"ConnectNamePaddedTo32",
                    encodeRequest(kConnectDevice, 0x01020304, connectBody(2, 3, "bob")),
                    "00000000 00000019 01020304 00000022 0203 626f62"
                    "0000000000000000000000000000"
                    "000000000000000000000000000000"},
        RequestCase{"ConnectNameCutAt32", connectBody(0, 1, "0123456789abcdef0123456789abcdefXYZ"),
                    "0001 3031323334353637383961626364656630313233343536373839616263646566"},
        RequestCase{"ClearHaltRowPortEndpoint", encodeRequest(kClearHalt, 7, deviceByteBody(1, 4, 0x81)),
                    "00000000 0000000c 00000007 00000003 010481"},
        RequestCase{"DiscardCarriesTheTagBigEndian", tagBody(0xA1B2C3D4), "a1b2c3d4"},
        RequestCase{"SetConfigurationWithPairs", setConfigurationBody(0, 2, 1, {{0, 1}, {2, 3}}),
                    "00020102 0001 0203"},
        RequestCase{"SetConfigurationZeroSendsNoPairs", setConfigurationBody(0, 2, 0, {{0, 1}}), "00020001"},
        RequestCase{"BulkInTransferHeader",
                    encodeRequest(kSubmitUrb, 9, transferBody({1, 2, 0x81, kBulk, 150000, 0}, {}, {}),
                                  transferWord0(0, 0x5A)),
                    "0000005a 00000008 00000009 0000000c 01028103 000249f0 00000000"},
        RequestCase{"IsoOutCountInWord0AndLittleEndianDescriptors",
                    encodeRequest(kSubmitUrb, 3,
                                  transferBody({0, 1, 0x02, kIso, 0, 4}, {{0, 3}, {0xFFFFFFEE, 1}},
                                               {0xa, 0xb, 0xc, 0xd}),
                                  transferWord0(2, 0x11)),
                    "00000211 00000008 00000003 00000030 00010200 00000000 00000004"
                    "00000000 00000000 03000000 00000000"
                    "eeffffff 00000000 01000000 00000000 0a0b0c0d"},
        RequestCase{"ControlSetupBigEndian", encodeSetup({0x80, 6, 0x0100, 0x0409, 64}),
                    "8006 0100 0409 0040"},
        RequestCase{"IsoCountIsCutTo24Bits", encodeRequestHeader({transferWord0(0x1000001, 0xFF), 8, 0, 0}),
                    "000001ff 00000008 00000000 00000000"}),
    [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

// The stream holds a six-word reply, a four-word message header followed by its row and port
// bytes, and a second reply, told apart by the code in the second word.
TEST(StreamDecoder, SplitsRepliesAndMessagesFedByteByByte) {
  // A hello reply, message 17 for row 2 port 3, a bulk piece with 2 bytes.
  Bytes stream = hex("00000000 0000101b 00000005 00000008 00000000 00000000 006b0000006f0028"
                     "00000001 00000011 00000000 00000002 0203"
                     "00000000 0000101c 00000009 00000002 00000000 00000000 abcd");
  StreamDecoder d;
  std::vector<Incoming> units;
  // Feeding one byte at a time makes the decoder keep partial headers and payloads between feeds;
  // draining after every byte checks that no unit is handed out before its last byte arrives.
  for (uint8_t b : stream) {
    d.feed(&b, 1);
    while (std::optional<Incoming> u = d.next())
      units.push_back(*u);
  }
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].kind, Incoming::kReply);
  EXPECT_EQ(units[0].reply.code, 0x101Bu);
  EXPECT_EQ(units[0].reply.tag, 5u);
  EXPECT_EQ(toHex(units[0].payload), "006b0000006f0028");
  EXPECT_EQ(units[1].kind, Incoming::kMessage);
  EXPECT_EQ(units[1].message.command, 17u);
  EXPECT_EQ(units[1].message.word0, 1u);
  EXPECT_EQ(units[1].message.length, 2u);
  EXPECT_EQ(units[1].row, 2);
  EXPECT_EQ(units[1].port, 3);
  EXPECT_EQ(units[2].reply.code, kCodeUrbPiece);
  EXPECT_EQ(toHex(units[2].payload), "abcd");
  EXPECT_TRUE(d.error().empty());
  // Zero buffered bytes shows that all 3 units were consumed with nothing left over.
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(StreamDecoder, ReplyHeaderFieldsDecodeInOrder) {
  // Word0 0x25a splits into iso count 2 and client byte 0x5a; the error word 0xffffffed read as
  // signed is -19. Re-encoding must give back the same 24 bytes.
  Bytes h = hex("0000025a 00001008 0000abcd 00000000 00000003 ffffffed");
  ReplyHeader r = decodeReplyHeader(h.data());
  EXPECT_EQ(isoCount(r.word0), 2u);
  EXPECT_EQ(clientByte(r.word0), 0x5A);
  EXPECT_EQ(r.code, kCodeUrbFinal);
  EXPECT_EQ(r.tag, 0xABCDu);
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(static_cast<int32_t>(r.error), -19);
  EXPECT_EQ(toHex(encodeReplyHeader(r), 100), toHex(h, 100));
}

struct StreamFault {
  const char *name;
  const char *bytes;
};

class StreamOutOfStep : public ::testing::TestWithParam<StreamFault> {};

// Whatever is neither a message nor a reply code breaks the stream for good:
// later bytes must not be read as units.
TEST_P(StreamOutOfStep, IsReportedAndStopsDecoding) {
  // The limit is 1 << 20 = 1048576 bytes; the LengthAboveTheLimit case claims 0x100001, one byte
  // past it.
  StreamDecoder d(1u << 20);
  Bytes b = hex(GetParam().bytes);
  d.feed(b.data(), b.size());
  // A well-formed reply sent after the fault: the decoder must still return nothing, because the
  // fault is permanent.
  Bytes good = hex("00000000 00001010 00000001 00000000 00000000 00000000");
  d.feed(good.data(), good.size());
  EXPECT_FALSE(d.next().has_value());
  EXPECT_FALSE(d.error().empty());
}

// Codes 0x1000 and 0x101e lie just outside the reply codes the decoder accepts, and command 0x10
// is a request, which the server's stream must not carry.
INSTANTIATE_TEST_SUITE_P(
    Kiv, StreamOutOfStep,
    ::testing::Values(
        StreamFault{"ReplyCodeBelowRange", "00000000 00001000 00000001 00000000 00000000 00000000"},
        StreamFault{"ReplyCodeAboveRange", "00000000 0000101e 00000001 00000000 00000000 00000000"},
        StreamFault{"RequestCodeFromServer", "00000000 00000010 00000001 00000004"},
        StreamFault{"LengthAboveTheLimit", "00000000 00001008 00000001 00100001 00000000 00000000"}),
    [](const ::testing::TestParamInfo<StreamFault> &info) { return std::string(info.param.name); });

} // namespace
