// Bindings whose integer is wider than its 32 bits are found in the message's
// bytes, in every version's layout, and nothing else is flagged.
#include "vevevadezi/vym/snmp/oversized_integers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/byte_strings.h"
#include "support/case_name.h"

using namespace vym::snmp;

namespace {

// One BER element with a short or long length form.
Bytes tlv(uint8_t tag, const Bytes &content, bool longForm = false) {
  Bytes out = {tag};
  if (longForm || content.size() > 127) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

const Bytes kName = tlv(0x06, {0x2b, 6, 1, 4, 1, 0x81, 0xfd, 0x59, 2, 8, 1, 0});

Bytes binding(uint8_t tag, const Bytes &value) {
  return tlv(0x30, cat({kName, tlv(tag, value)}));
}

Bytes setPdu(const std::vector<Bytes> &bindings) {
  Bytes list;
  for (const Bytes &b : bindings)
    list = cat({list, b});
  return tlv(0xa3, cat({tlv(0x02, {0x12, 0x34}), tlv(0x02, {0}), tlv(0x02, {0}), tlv(0x30, list)}));
}

Bytes v2cMessage(const Bytes &pdu) {
  return tlv(0x30, cat({tlv(0x02, {1}), tlv(0x04, {'p', 'u', 'b'}), pdu}));
}

Bytes scoped(const Bytes &pdu) {
  return tlv(0x30, cat({tlv(0x04, {0x80, 0, 1}), tlv(0x04, {}), pdu}));
}

Bytes v3Message(const Bytes &msgData) {
  Bytes header =
      tlv(0x30, cat({tlv(0x02, {0x01}), tlv(0x02, {0x05, 0xdc}), tlv(0x04, {0x04}), tlv(0x02, {3})}));
  return tlv(0x30, cat({tlv(0x02, {3}), header, tlv(0x04, tlv(0x30, {})), msgData}));
}

struct ValueCase {
  const char *what;
  uint8_t tag;
  Bytes value;
  bool oversized;
};

class OversizedValue : public ::testing::TestWithParam<ValueCase> {};

// The value as the second of three bindings, the others plain.
TEST_P(OversizedValue, IsFlaggedAtItsIndex) {
  const ValueCase &c = GetParam();
  Bytes plain = binding(0x02, {10});
  Bytes message = v2cMessage(setPdu({plain, binding(c.tag, c.value), plain}));
  std::vector<int> found;
  ASSERT_EQ(scanMessage(message.data(), message.size(), found), PduScan::Read);
  EXPECT_EQ(found, c.oversized ? std::vector<int>{2} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, OversizedValue,
    ::testing::Values(ValueCase{"int 2^32+10", 0x02, {0x01, 0, 0, 0, 0x0a}, true},
                      ValueCase{"int 2^31", 0x02, {0x00, 0x80, 0, 0, 0}, true},
                      ValueCase{"int -2^31-1", 0x02, {0xff, 0x7f, 0xff, 0xff, 0xff}, true},
                      ValueCase{"int nine bytes", 0x02, {0, 0, 0, 0, 0, 0, 0, 0, 0x07}, false},
                      ValueCase{"int eight bytes high", 0x02, {0x7f, 0, 0, 0, 0, 0, 0, 0x07}, true},
                      ValueCase{"int 2^31-1", 0x02, {0x7f, 0xff, 0xff, 0xff}, false},
                      ValueCase{"int -2^31 in five bytes", 0x02, {0xff, 0x80, 0, 0, 0}, false},
                      ValueCase{"int -1", 0x02, {0xff}, false},
                      ValueCase{"gauge 2^32-1", 0x42, {0x00, 0xff, 0xff, 0xff, 0xff}, false},
                      ValueCase{"gauge 2^32", 0x42, {0x01, 0, 0, 0, 0}, true},
                      ValueCase{"gauge negative", 0x42, {0xff}, true},
                      ValueCase{"counter 2^40", 0x41, {0x01, 0, 0, 0, 0, 0}, true},
                      ValueCase{"timeticks 2^32", 0x43, {0x01, 0, 0, 0, 0}, true},
                      ValueCase{"string of five bytes", 0x04, {0x01, 0, 0, 0, 0}, false},
                      ValueCase{"counter64 2^40", 0x46, {0x01, 0, 0, 0, 0, 0}, false},
                      ValueCase{"empty int", 0x02, {}, false}),
    [](const ::testing::TestParamInfo<ValueCase> &info) {
      return readableCaseName(info.index, info.param.what);
    });

TEST(OversizedIntegers, EveryVersionsLayoutIsRead) {
  Bytes wide = binding(0x02, {0x01, 0, 0, 0, 0x07});
  Bytes pdu = setPdu({wide, binding(0x02, {7}), wide});
  std::vector<int> v1, v3, scopedOnly, longForms;
  Bytes message = tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, {'x'}), pdu}));
  EXPECT_EQ(scanMessage(message.data(), message.size(), v1), PduScan::Read);
  Bytes plainV3 = v3Message(scoped(pdu));
  EXPECT_EQ(scanMessage(plainV3.data(), plainV3.size(), v3), PduScan::Read);
  Bytes scopedPdu = scoped(pdu);
  EXPECT_EQ(scanScopedPdu(scopedPdu.data(), scopedPdu.size(), scopedOnly), PduScan::Read);
  // Long length forms throughout.
  Bytes longPdu =
      tlv(0xa3,
          cat({tlv(0x02, {1}, true), tlv(0x02, {0}), tlv(0x02, {0}),
               tlv(0x30, cat({wide, tlv(0x30, cat({kName, tlv(0x02, {7}, true)}), true)}), true)}),
          true);
  Bytes longMessage = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x04, {'x'}), longPdu}), true);
  EXPECT_EQ(scanMessage(longMessage.data(), longMessage.size(), longForms), PduScan::Read);
  EXPECT_EQ(v1, (std::vector<int>{1, 3}));
  EXPECT_EQ(v3, (std::vector<int>{1, 3}));
  EXPECT_EQ(scopedOnly, (std::vector<int>{1, 3}));
  EXPECT_EQ(longForms, (std::vector<int>{1}));
}

TEST(OversizedIntegers, EncryptedScopedPduIsLeftToTheDecryption) {
  Bytes message = v3Message(tlv(0x04, {0xde, 0xad, 0xbe, 0xef}));
  std::vector<int> found;
  EXPECT_EQ(scanMessage(message.data(), message.size(), found), PduScan::Encrypted);
  EXPECT_TRUE(found.empty());
}

// Every cut of a good message, and damaged lengths, are malformed; the scan
// never reads past the bytes it is given (checked under the sanitizers).
TEST(OversizedIntegers, TruncatedOrDamagedMessagesAreMalformed) {
  Bytes message = v2cMessage(setPdu({binding(0x02, {0x01, 0, 0, 0, 0x07})}));
  for (size_t cut = 0; cut < message.size(); ++cut) {
    Bytes part(message.begin(), message.begin() + static_cast<long>(cut));
    std::vector<int> found;
    EXPECT_EQ(scanMessage(part.data(), part.size(), found), PduScan::Malformed) << cut;
  }
  const std::vector<std::pair<size_t, uint8_t>> damage = {
      {1, 0x80}, // indefinite length
      {1, 0x89}, // more length bytes than a size holds
      {1, 0x7f}, // longer than the bytes
      {0, 0x31}, // not a sequence
      {2, 0x04}, // version not an integer
  };
  for (const auto &d : damage) {
    Bytes bad = message;
    bad[d.first] = d.second;
    std::vector<int> found;
    EXPECT_EQ(scanMessage(bad.data(), bad.size(), found), PduScan::Malformed) << d.first;
  }
  Bytes notPdu = v2cMessage(tlv(0x30, {}));
  std::vector<int> found;
  EXPECT_EQ(scanMessage(notPdu.data(), notPdu.size(), found), PduScan::Malformed);
}

} // namespace
