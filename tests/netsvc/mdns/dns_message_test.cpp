// DNS names, questions and records as bytes: compression pointers that are
// followed and those that are refused, lengths checked against the message,
// and the writer's compression read back.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"

namespace vym::netsvc {
namespace {

// A 12-byte header of zeros followed by body.
std::vector<uint8_t> message(const std::vector<uint8_t> &body) {
  std::vector<uint8_t> m(kDnsHeaderSize, 0);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

TEST(DnsMessage, ReadsNamesAndRefusesEveryMalformedOne) {
  struct Case {
    const char *what;
    std::vector<uint8_t> body;
    size_t start;     // offset of the name in the message
    const char *name; // null: refused
    size_t end;       // where reading goes on
  };
  std::vector<uint8_t> longName;
  for (int i = 0; i < 5; i++) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'a');
  }
  longName.push_back(0);
  const std::vector<Case> cases = {
      {"plain", {3, 'b', 'o', 'x', 5, 'l', 'o', 'c', 'a', 'l', 0}, 12, "box.local", 23},
      {"root", {0}, 12, "", 13},
      {"pointer back", {5, 'l', 'o', 'c', 'a', 'l', 0, 3, 'b', 'o', 'x', 0xC0, 12}, 19, "box.local", 25},
      {"pointer to itself", {0xC0, 12}, 12, nullptr, 0},
      {"pointer forward", {0xC0, 14, 0}, 12, nullptr, 0},
      {"pointer into the header", {0xC0, 2}, 12, nullptr, 0},
      // Each pointer lands before the one before it: a loop of two is refused.
      {"loop of two", {1, 'a', 0xC0, 16, 1, 'b', 0xC0, 12}, 16, nullptr, 0},
      {"pointer cut", {3, 'b', 'o', 'x', 0xC0}, 12, nullptr, 0},
      {"label past the end", {9, 'b', 'o', 'x', 0}, 12, nullptr, 0},
      {"no terminating zero", {3, 'b', 'o', 'x'}, 12, nullptr, 0},
      {"reserved label type 0x40", {0x40, 'x', 0}, 12, nullptr, 0},
      {"reserved label type 0x80", {0x80, 'x', 0}, 12, nullptr, 0},
      {"name over 255 bytes", longName, 12, nullptr, 0},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> m = message(c.body);
    size_t pos = c.start;
    DnsName name;
    bool ok = readDnsName(m.data(), m.size(), &pos, &name);
    ASSERT_EQ(ok, c.name != nullptr) << c.what;
    if (!ok)
      continue;
    EXPECT_EQ(name.text(), c.name) << c.what;
    EXPECT_EQ(pos, c.end) << c.what;
  }
}

TEST(DnsMessage, RecordsWhoseDataRunsPastTheMessageAreRefused) {
  // box.local A IN ttl 60, 4 bytes of data.
  std::vector<uint8_t> m = message(
      {3, 'b', 'o', 'x', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0x80, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 10});
  size_t pos = kDnsHeaderSize;
  DnsRecord r;
  ASSERT_TRUE(readDnsRecord(m.data(), m.size(), &pos, &r));
  EXPECT_EQ(r.type, kDnsTypeA);
  EXPECT_EQ(r.klass, 0x8001);
  EXPECT_EQ(r.ttl, 60u);
  EXPECT_EQ(r.rdLength, 4);
  EXPECT_EQ(pos, m.size());
  // Every shorter datagram cuts the record somewhere.
  for (size_t cut = kDnsHeaderSize; cut < m.size(); cut++) {
    pos = kDnsHeaderSize;
    EXPECT_FALSE(readDnsRecord(m.data(), cut, &pos, &r)) << cut;
  }
  // An rdata length that lies.
  m[m.size() - 5] = 5;
  pos = kDnsHeaderSize;
  EXPECT_FALSE(readDnsRecord(m.data(), m.size(), &pos, &r));
}

TEST(DnsMessage, TheWriterCompressesAgainstEarlierNamesAndReadsBack) {
  uint8_t buffer[512];
  DnsWriter w(buffer, sizeof(buffer));
  const DnsNameParts names[] = {
      DnsNameParts().add("_http").add("_tcp").add("local"),
      DnsNameParts().add("Printer room (2)").add("_http").add("_tcp").add("local"),
      DnsNameParts().add("BOX-1").add("local"),
      DnsNameParts().add("_HTTP").add("_TCP").add("LOCAL"),
  };
  size_t starts[4];
  for (int i = 0; i < 4; i++) {
    starts[i] = w.size();
    ASSERT_TRUE(w.writeName(names[i]));
  }
  // The instance writes one label and a pointer, the host one label and a
  // pointer to "local"; the same name in other case keeps its own spelling.
  EXPECT_EQ(starts[2] - starts[1], 1 + 16 + 2u);
  EXPECT_EQ(starts[3] - starts[2], 1 + 5 + 2u);
  EXPECT_EQ(w.size() - starts[3], 18u);
  size_t repeat = w.size();
  ASSERT_TRUE(w.writeName(names[1]));
  EXPECT_EQ(w.size() - repeat, 2u);
  const char *texts[] = {"_http._tcp.local", "Printer room (2)._http._tcp.local", "BOX-1.local",
                         "_HTTP._TCP.LOCAL"};
  for (int i = 0; i < 4; i++) {
    size_t pos = starts[i];
    DnsName n;
    ASSERT_TRUE(readDnsName(buffer, w.size(), &pos, &n)) << i;
    EXPECT_EQ(n.text(), texts[i]);
  }
  // A label over 63 bytes is never written.
  std::string tooLong(64, 'x');
  EXPECT_FALSE(w.writeName(DnsNameParts().add(tooLong).add("local")));
}

// Questions and the four record types as the responder writes them: each
// counted in its section, rdata lengths filled in, all reading back; a record
// that does not fit is neither written whole nor counted.
TEST(DnsMessage, TheRecordWriterCountsEachSectionAndReadsBack) {
  uint8_t buffer[512];
  DnsWriter w(buffer, sizeof(buffer));
  DnsNameParts service = DnsNameParts().add("_http").add("_tcp").add("local");
  DnsNameParts instance = DnsNameParts().add("Box").add("_http").add("_tcp").add("local");
  DnsNameParts host = DnsNameParts().add("BOX-1").add("local");
  DnsRecordHead head;
  head.ttl = 7200;
  head.name = service;
  ASSERT_TRUE(w.writeQuestion(service, kDnsTypePtr, kDnsClassIn));
  ASSERT_TRUE(w.writePtrRecord(DnsSection::Answer, head, instance));
  head.name = instance;
  head.klass = kDnsClassIn | kDnsCacheFlush;
  head.ttl = 60;
  ASSERT_TRUE(w.writeSrvRecord(DnsSection::Additional, head, 0, 0, 80, host));
  const uint8_t empty[1] = {0};
  ASSERT_TRUE(w.writeTxtRecord(DnsSection::Additional, head, empty, 1));
  head.name = host;
  ASSERT_TRUE(w.writeARecord(DnsSection::Authority, head, 0x0A0200C0));
  w.writeHeader(0x1234, 0x8400);

  DnsHeader h;
  ASSERT_TRUE(decodeDnsHeader(buffer, w.size(), &h));
  EXPECT_EQ(h.id, 0x1234);
  EXPECT_EQ(h.flags, 0x8400);
  EXPECT_EQ(h.qdCount, 1);
  EXPECT_EQ(h.anCount, 1);
  EXPECT_EQ(h.nsCount, 1);
  EXPECT_EQ(h.arCount, 2);
  size_t pos = kDnsHeaderSize;
  DnsQuestion q;
  ASSERT_TRUE(readDnsQuestion(buffer, w.size(), &pos, &q));
  EXPECT_EQ(q.name.text(), "_http._tcp.local");
  const struct {
    uint16_t type;
    const char *name;
    uint16_t klass;
    uint32_t ttl;
    uint16_t rdLength;
  } expected[] = {{kDnsTypePtr, "_http._tcp.local", 1, 7200, 6},
                  {kDnsTypeSrv, "Box._http._tcp.local", 0x8001, 60, 6 + 8},
                  {kDnsTypeTxt, "Box._http._tcp.local", 0x8001, 60, 1},
                  {kDnsTypeA, "BOX-1.local", 0x8001, 60, 4}};
  for (const auto &e : expected) {
    DnsRecord r;
    ASSERT_TRUE(readDnsRecord(buffer, w.size(), &pos, &r)) << e.name;
    EXPECT_EQ(r.type, e.type);
    EXPECT_EQ(r.name.text(), e.name);
    EXPECT_EQ(r.klass, e.klass) << e.name;
    EXPECT_EQ(r.ttl, e.ttl) << e.name;
    EXPECT_EQ(r.rdLength, e.rdLength) << e.name;
    if (r.type == kDnsTypeSrv) {
      DnsName target;
      size_t at = r.rdOffset + 6;
      ASSERT_TRUE(readDnsName(buffer, w.size(), &at, &target));
      EXPECT_EQ(target.text(), "BOX-1.local");
    }
  }
  EXPECT_EQ(pos, w.size());

  uint8_t small[40];
  DnsWriter tight(small, sizeof(small));
  head.name = instance;
  EXPECT_FALSE(tight.writeSrvRecord(DnsSection::Answer, head, 0, 0, 80, host));
  EXPECT_EQ(tight.count(DnsSection::Answer), 0);
}

TEST(DnsMessage, RandomBytesAndCutsNeverReadOutsideTheMessage) {
  std::vector<uint8_t> base = message({5, 'l', 'o', 'c', 'a', 'l', 0,  3, 'b', 'o', 'x', 0xC0, 12, 0,
                                       1, 0,   1,   0,   0,   0,   60, 0, 4,   192, 0,   2,    10});
  std::mt19937 random(11);
  for (int round = 0; round < 5000; round++) {
    std::vector<uint8_t> m = base;
    for (int flips = 0; flips < 4; flips++)
      m[kDnsHeaderSize + random() % (m.size() - kDnsHeaderSize)] = static_cast<uint8_t>(random());
    size_t cut = kDnsHeaderSize + random() % (m.size() - kDnsHeaderSize + 1);
    // A copy of exactly the cut size, so the sanitizer run sees any overread.
    std::vector<uint8_t> part(m.begin(), m.begin() + static_cast<long>(cut));
    size_t pos = kDnsHeaderSize + 7;
    DnsRecord r;
    if (readDnsRecord(part.data(), part.size(), &pos, &r)) {
      EXPECT_LE(pos, part.size());
      EXPECT_LE(r.rdOffset + r.rdLength, part.size());
    }
  }
}

} // namespace
} // namespace vym::netsvc
