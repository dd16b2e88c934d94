// SLP version 1 requests and replies as bytes: the decoder's bounds, the
// where-clause items, the address checks and the reply's fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/slp/slp_message.h"
#include "vevevadezi/vym/netsvc/slp/slp_responder.h"

namespace vym::netsvc {
namespace {

// A service request: header (xid 0x1234, language "en", encoding 3), the
// previous-responder list and the predicate; lengthField overrides the
// header's length (0: the true length).
std::vector<uint8_t> request(const std::string &predicate, const std::string &previous = "",
                             int lengthField = 0) {
  std::vector<uint8_t> m = {1, 1, 0, 0, 0x20, 0, 'e', 'n', 0, 3, 0x12, 0x34};
  m.push_back(static_cast<uint8_t>(previous.size() >> 8));
  m.push_back(static_cast<uint8_t>(previous.size()));
  m.insert(m.end(), previous.begin(), previous.end());
  m.push_back(static_cast<uint8_t>(predicate.size() >> 8));
  m.push_back(static_cast<uint8_t>(predicate.size()));
  m.insert(m.end(), predicate.begin(), predicate.end());
  size_t length = lengthField != 0 ? static_cast<size_t>(lengthField) : m.size();
  m[2] = static_cast<uint8_t>(length >> 8);
  m[3] = static_cast<uint8_t>(length);
  return m;
}

uint32_t ip(const char *text) {
  return inet_addr(text);
}

TEST(SlpMessage, DecodesOnlyRequestsThatEndInsideTheDatagram) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<uint8_t> tenBytes = {1, 1, 0, 10, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> truncatedList = request("service:x-qelps:/DEFAULT//", "192.0.2.5");
  truncatedList[13] = 200; // the list claims 200 bytes
  std::vector<uint8_t> reply = request("service:x-qelps:/DEFAULT//");
  reply[1] = 2;
  std::vector<uint8_t> version2 = request("service:x-qelps:/DEFAULT//");
  version2[0] = 2;
  const std::vector<Case> cases = {
      {"plain request", request("service:x-qelps:/DEFAULT//"), true},
      {"with a previous-responder list", request("service:x-qelps:/DEFAULT//", "192.0.2.5,192.0.2.6"), true},
      {"10-byte datagram", tenBytes, false},
      {"list past the end", truncatedList, false},
      {"length field beyond the datagram", request("service:x-qelps:/DEFAULT//", "", 200), false},
      {"length field inside the header", request("service:x-qelps:/DEFAULT//", "", 11), false},
      {"predicate of 1024 bytes", request(std::string(1024, 'a')), true},
      {"predicate of 1025 bytes", request(std::string(1025, 'a')), false},
      {"a service reply", reply, false},
      {"version 2", version2, false},
  };
  for (const Case &c : cases) {
    std::string predicate;
    EXPECT_EQ(decodeSlpServiceRequest(c.bytes.data(), c.bytes.size(), &predicate), c.accepted) << c.what;
  }
}

TEST(SlpMessage, EveryCutOfARequestIsRejectedAndRandomBytesStayInside) {
  std::vector<uint8_t> whole = request("service:x-qelps:/DEFAULT/X-QEL-NAME == BOX-1/", "192.0.2.5");
  std::string predicate;
  ASSERT_TRUE(decodeSlpServiceRequest(whole.data(), whole.size(), &predicate));
  // A datagram cut anywhere (as a lossy path would deliver it) no longer
  // holds what its length field says.
  for (size_t cut = 0; cut < whole.size(); cut++) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    EXPECT_FALSE(decodeSlpServiceRequest(part.data(), part.size(), &predicate)) << cut;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 2000; round++) {
    std::vector<uint8_t> bytes = whole;
    for (int flips = 0; flips < 3; flips++)
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    size_t cut = random() % (bytes.size() + 1);
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    if (decodeSlpServiceRequest(part.data(), part.size(), &predicate)) {
      EXPECT_LE(predicate.size(), part.size());
    }
  }
}

TEST(SlpMessage, ReadsTheItemsOfTheWhereClause) {
  struct Case {
    const char *predicate;
    bool parsed;
    const char *name; // null: no name item
    bool hasAddress;
    uint32_t address;
  };
  const Case cases[] = {
      {"service:x-qelps:/DEFAULT//", true, nullptr, false, 0},
      {"service:x-qelps:/DEFAULT/X-QEL-NAME == BOX-1/", true, "BOX-1", false, 0},
      {"service:x-qelps:/DEFAULT/x-qel-name == box-1 trailing/", true, "box-1", false, 0},
      {"service:x-qelps:/DEFAULT/X-QEL-NAME == BOX-1,X-QEL-IP == 10.0.0.5/", true, "BOX-1", true,
       ip("10.0.0.5")},
      // The low 8 bits of each number make its octet.
      {"service:x-qelps:/DEFAULT/X-QEL-IP == 266.0.0.5", true, nullptr, true, ip("10.0.0.5")},
      // Without the blank before "==" the attribute name is not recognised.
      {"service:x-qelps:/DEFAULT/X-QEL-IP==10.0.0.5/", true, nullptr, false, 0},
      {"service:x-qelps:/DEFAULT/X-QEL-IP == 10.0.5/", true, nullptr, false, 0},
      {"service:x-qelps:/DEFAULT", false, nullptr, false, 0},
      {"service:other:/DEFAULT//", false, nullptr, false, 0},
  };
  for (const Case &c : cases) {
    SlpQuery q;
    ASSERT_EQ(parseSlpPredicate(c.predicate, &q), c.parsed) << c.predicate;
    if (!c.parsed)
      continue;
    EXPECT_EQ(q.hasName, c.name != nullptr) << c.predicate;
    if (c.name != nullptr) {
      EXPECT_EQ(q.name, c.name) << c.predicate;
    }
    EXPECT_EQ(q.hasAddress, c.hasAddress) << c.predicate;
    EXPECT_EQ(q.address, c.address) << c.predicate;
  }
}

TEST(SlpMessage, AnAddressThatWouldCutTheDeviceOffIsDropped) {
  struct Case {
    const char *address;
    const char *mask; // null: none given
    const char *gateway;
    bool kept;
  };
  const Case cases[] = {
      {"10.0.0.5", nullptr, nullptr, true},
      {"192.0.2.10", "255.255.255.0", "192.0.2.1", true},
      {"192.0.2.10", "255.255.255.0", "0.0.0.0", true},
      {"255.255.255.255", nullptr, nullptr, false},
      {"224.0.0.5", nullptr, nullptr, false},
      {"0.0.0.0", nullptr, nullptr, false},
      {"127.0.0.1", nullptr, nullptr, false},
      {"192.0.2.255", "255.255.255.0", nullptr, false},
      {"192.0.2.0", "255.255.255.0", nullptr, false},
      {"192.0.2.10", "255.0.255.0", nullptr, false},
      {"192.0.2.10", "0.0.0.0", nullptr, false},
      {"192.0.2.10", "255.255.255.0", "198.51.100.1", false},
  };
  for (const Case &c : cases) {
    SlpQuery q;
    q.hasAddress = true;
    q.address = ip(c.address);
    q.hasMask = c.mask != nullptr;
    q.mask = c.mask != nullptr ? ip(c.mask) : 0;
    q.hasGateway = c.gateway != nullptr;
    q.gateway = c.gateway != nullptr ? ip(c.gateway) : 0;
    dropUnusableAddress(&q);
    EXPECT_EQ(q.hasAddress, c.kept) << c.address;
    if (!c.kept) {
      EXPECT_FALSE(q.hasMask || q.hasGateway) << c.address;
    }
  }
}

TEST(SlpMessage, DecidesByNameAndCurrentAddress) {
  struct Case {
    const char *what;
    const char *name; // null: no name item
    const char *address;
    const char *current;
    SlpDecision expected;
  };
  const Case cases[] = {
      {"plain", nullptr, nullptr, "169.254.3.4", {true, false, false}},
      {"another device", "OTHER", nullptr, "169.254.3.4", {false, false, false}},
      {"our name in other case", "box-1", nullptr, "192.0.2.10", {true, false, false}},
      {"new address while link-local", "BOX-1", "10.0.0.5", "169.254.3.4", {true, true, false}},
      {"new address while set", "BOX-1", "10.0.0.5", "192.168.1.9", {true, false, true}},
      {"address without name", nullptr, "10.0.0.5", "169.254.3.4", {true, false, false}},
      {"the same address", "BOX-1", "169.254.3.4", "169.254.3.4", {true, false, false}},
  };
  for (const Case &c : cases) {
    SlpQuery q;
    q.hasName = c.name != nullptr;
    q.name = c.name != nullptr ? c.name : "";
    q.hasAddress = c.address != nullptr;
    q.address = c.address != nullptr ? ip(c.address) : 0;
    SlpDecision d = decideSlpRequest(q, "BOX-1", ip(c.current));
    EXPECT_EQ(d.answer, c.expected.answer) << c.what;
    EXPECT_EQ(d.changeAddress, c.expected.changeAddress) << c.what;
    EXPECT_EQ(d.limitedAccess, c.expected.limitedAccess) << c.what;
  }
}

TEST(SlpMessage, TheReplyCarriesTheRequestsFieldsAndOneUrl) {
  std::vector<uint8_t> req = request("service:x-qelps:/DEFAULT//");
  SlpUrlFields f;
  f.localAddress = "169.254.3.4";
  f.defaultName = "BOX-1";
  f.version = 4;
  f.release = 2;
  f.subrelease = 11;
  f.softwareId = 17;
  f.productName = "Box 100";
  f.limitedAccess = true;
  std::string url = buildSlpServiceUrl(f);
  EXPECT_EQ(url, "service:x-qelps://169.254.3.4;x-qel-name=BOX-1;x-qel-mode=prot;x-qel-ver=4.2.11;"
                 "x-qel-nettype=ETHER;x-qel-swid=17;x-qel-product=Box 100;x-limited-access");
  uint8_t out[512];
  size_t n = encodeSlpServiceReply(req.data(), url, out, sizeof(out));
  ASSERT_EQ(n, 20 + url.size());
  const uint8_t head[20] = {1,
                            2,
                            static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n),
                            0,
                            0,
                            'e',
                            'n',
                            0,
                            3,
                            0x12,
                            0x34,
                            0,
                            0,
                            0,
                            1,
                            0x2A,
                            0x30,
                            0,
                            static_cast<uint8_t>(url.size())};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 20), std::vector<uint8_t>(head, head + 20));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 20), url.size()), url);
  EXPECT_EQ(encodeSlpServiceReply(req.data(), url, out, 20 + url.size() - 1), 0u);
}

} // namespace
} // namespace vym::netsvc
