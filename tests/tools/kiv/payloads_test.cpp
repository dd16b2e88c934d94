// Decoding of the reply payloads, against payloads written out from the
// protocol's layouts, and their refusal of payloads that contradict
// themselves.
#include <gtest/gtest.h>
#include <string>

#include "kiv/payloads.h"
#include "kiv/script.h"

using namespace kiv;

namespace {

// Takes a std::string so that payloads can be built by concatenating hex parts.
Bytes hex(const std::string &text) {
  Bytes b;
  EXPECT_TRUE(parseHex(text, &b)) << text;
  return b;
}

// A device entry: row 1, port 2, high speed, then the descriptor with bcdUSB,
// idVendor, idProduct and bcdDevice big-endian (0x0200, 0xfff0, 0x0001,
// 0x0123) and the rest as the device sends it (bMaxPacketSize0 64).
const char kEntry[] = "01020300 12010200 ff000040 fff00001 01230102 0301";

TEST(DeviceList, EntriesDecodeWithTheirBigEndianFields) {
  // "01 0016" is an entry count of 1 and a byte count of 0x16 = 22, the size of one entry: 4 bytes
  // of row, port, speed and one more byte, then the 18-byte descriptor.
  Decoded<std::vector<DeviceEntry>> d = decodeDeviceList(hex(std::string("01 0016") + kEntry));
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.value.size(), 1u);
  const DeviceEntry &e = d.value[0];
  EXPECT_EQ(e.row, 1);
  EXPECT_EQ(e.port, 2);
  EXPECT_EQ(e.speed, 3);
  EXPECT_EQ(e.descriptor.bLength, 18);
  EXPECT_EQ(e.descriptor.bcdUSB, 0x0200);
  EXPECT_EQ(e.descriptor.bDeviceClass, 0xFF);
  EXPECT_EQ(e.descriptor.bMaxPacketSize0, 64);
  EXPECT_EQ(e.descriptor.idVendor, 0xFFF0);
  EXPECT_EQ(e.descriptor.idProduct, 0x0001);
  EXPECT_EQ(e.descriptor.bcdDevice, 0x0123);
  EXPECT_EQ(e.descriptor.iSerialNumber, 3);
  EXPECT_EQ(e.descriptor.bNumConfigurations, 1);
  // An empty list, with count 0 and byte count 0, decodes.
  EXPECT_TRUE(decodeDeviceList(hex("00 0000")).ok());
}

struct BadPayload {
  const char *name;
  std::string bytes;
};

class DeviceListRefuses : public ::testing::TestWithParam<BadPayload> {};

TEST_P(DeviceListRefuses, APayloadThatContradictsItself) {
  EXPECT_FALSE(decodeDeviceList(hex(GetParam().bytes)).ok());
}

// The byte count must equal count × 22 and match the bytes present: 0x15 = 21 is no multiple, 0x2c
// = 44 announces two entries where only one follows, and a trailing byte is left over after the
// entries.
INSTANTIATE_TEST_SUITE_P(
    Kiv, DeviceListRefuses,
    ::testing::Values(BadPayload{"TooShortForTheCount", "0000"},
                      BadPayload{"ByteCountNotTimes22", std::string("01 0015") + kEntry},
                      BadPayload{"EntryMissing", "02 002c" + std::string(kEntry)},
                      BadPayload{"BytesAfterTheEntries", std::string("01 0016") + kEntry + "00"}),
    [](const ::testing::TestParamInfo<BadPayload> &info) { return std::string(info.param.name); });

TEST(PortTags, PortTextAndTerminatorsThenAFinalZero) {
  // Each tag is a port byte, text and a 00 terminator; the list ends with a 0 where the next port
  // byte would be. Here port 1 carries "pri", port 4 has empty text, and the final 0 follows.
  Decoded<std::vector<PortTag>> d = decodePortTags(hex("01 707269 00 04 00 00"));
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.value.size(), 2u);
  EXPECT_EQ(d.value[0].port, 1);
  EXPECT_EQ(d.value[0].text, "pri");
  EXPECT_EQ(d.value[1].port, 4);
  EXPECT_EQ(d.value[1].text, "");
  EXPECT_TRUE(decodePortTags(hex("00")).ok());
  EXPECT_FALSE(decodePortTags(hex("")).ok()) << "the final 0 is always there";
  EXPECT_FALSE(decodePortTags(hex("01 7072")).ok()) << "tag without its terminator";
  EXPECT_FALSE(decodePortTags(hex("01 70 00")).ok()) << "no final 0";
  EXPECT_FALSE(decodePortTags(hex("00 00")).ok()) << "bytes after the final 0";
}

TEST(DeviceStatus, WordAddressBlockAndOwner) {
  // In the address block, c0000201 gives 192 at index 0 and 1 at index 3, and the bytes after the
  // block are read as the owner name "bob".
  Decoded<DeviceStatus> d = decodeDeviceStatus(hex("00000001 0304000000 c0000201 626f62"));
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.value.word, 1u);
  ASSERT_TRUE(d.value.hasAddress);
  EXPECT_EQ(d.value.address[0], 192);
  EXPECT_EQ(d.value.address[3], 1);
  EXPECT_EQ(d.value.owner, "bob");

  // A status made of the four-byte word alone decodes, with no address.
  Decoded<DeviceStatus> free = decodeDeviceStatus(hex("00000006"));
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free.value.word, 6u);
  EXPECT_FALSE(free.value.hasAddress);
  EXPECT_FALSE(decodeDeviceStatus(hex("000001")).ok());
  EXPECT_FALSE(decodeDeviceStatus(hex("00000001 626f62")).ok()) << "an owner name needs the address block";
}

TEST(Version, SixBytesForTheVersionEightForTheHello) {
  // The flag selects the hello form: 8 bytes ending in the row count (0x28 = 40), otherwise 6
  // bytes (0x6b = 107, 0x6f = 111). A payload of the other form's length is refused either way.
  Decoded<ServerVersion> v = decodeVersion(hex("006b 0000 006f 0028"), true);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.major, 107);
  EXPECT_EQ(v.value.minor, 111);
  EXPECT_EQ(v.value.rows, 40);
  EXPECT_TRUE(decodeVersion(hex("006b 0000 006f"), false).ok());
  EXPECT_FALSE(decodeVersion(hex("006b 0000 006f"), true).ok());
  EXPECT_FALSE(decodeVersion(hex("006b 0000 006f 0028"), false).ok());
}

// Three packets: 3 bytes, a failed one (-18, length 0), 2 bytes; the data
// packed without gaps after the descriptors.
const char kIsoDescriptors[] = "00000000 00000000 03000000 78563412"
                               "eeffffff 03000000 00000000 78563412"
                               "00000000 03000000 02000000 78563412";

// Each descriptor is four little-endian words: status, offset, length and a fixed word. The data
// is 3 + 0 + 2 = 5 bytes, with offsets 0, 3 and 3, because the failed packet takes no space.
TEST(IsoCompletion, DescriptorsAndPackedData) {
  Decoded<std::vector<IsoResult>> d =
      decodeIsoCompletion(3, hex(std::string(kIsoDescriptors) + "aabbcc ddee"));
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.value.size(), 3u);
  EXPECT_EQ(toHex(d.value[0].data), "aabbcc");
  EXPECT_EQ(static_cast<int32_t>(d.value[1].status), -18);
  EXPECT_EQ(d.value[1].length, 0u);
  EXPECT_EQ(d.value[2].offset, 3u);
  EXPECT_EQ(toHex(d.value[2].data), "ddee");
}

class IsoCompletionRefuses : public ::testing::TestWithParam<BadPayload> {};

TEST_P(IsoCompletionRefuses, InconsistentDescriptors) {
  // Each payload describes one packet: a descriptor cut to 12 of its 16 bytes, the fixed word off
  // by one, an offset of 1 that leaves a gap, a failed status that still carries data, and 1 or 3
  // data bytes where the length says 2.
  EXPECT_FALSE(decodeIsoCompletion(1, hex(GetParam().bytes)).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, IsoCompletionRefuses,
    ::testing::Values(BadPayload{"DescriptorCut", "00000000 00000000 02000000"},
                      BadPayload{"WrongConstant", "00000000 00000000 02000000 78563413 aabb"},
                      BadPayload{"OffsetWithAGap", "00000000 01000000 02000000 78563412 aabbcc"},
                      BadPayload{"FailedPacketWithData", "eeffffff 00000000 02000000 78563412 aabb"},
                      BadPayload{"DataShort", "00000000 00000000 02000000 78563412 aa"},
                      BadPayload{"DataLeftOver", "00000000 00000000 02000000 78563412 aabbcc"}),
    [](const ::testing::TestParamInfo<BadPayload> &info) { return std::string(info.param.name); });

} // namespace
