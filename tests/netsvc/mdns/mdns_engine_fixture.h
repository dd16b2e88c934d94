// The responder engine's test fixture: the engine with a name, ports and an
// address and a clock the test drives, and the messages it sends parsed back
// into tables.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/netsvc/mdns/dns_message.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"

namespace vym::netsvc::mdns_test {

struct Entry {
  int section; // 0 question, 1 answer, 2 authority, 3 additional
  std::string name;
  uint16_t type;
  uint16_t klass;
  uint32_t ttl;
};

struct Parsed {
  DnsHeader header;
  std::vector<Entry> entries;
};

inline Parsed parse(const std::vector<uint8_t> &d) {
  Parsed p;
  EXPECT_TRUE(decodeDnsHeader(d.data(), d.size(), &p.header));
  size_t pos = kDnsHeaderSize;
  for (int i = 0; i < p.header.qdCount; i++) {
    DnsQuestion q;
    EXPECT_TRUE(readDnsQuestion(d.data(), d.size(), &pos, &q));
    p.entries.push_back({0, q.name.text(), q.type, q.klass, 0});
  }
  int counts[3] = {p.header.anCount, p.header.nsCount, p.header.arCount};
  for (int s = 0; s < 3; s++)
    for (int i = 0; i < counts[s]; i++) {
      DnsRecord r;
      EXPECT_TRUE(readDnsRecord(d.data(), d.size(), &pos, &r));
      p.entries.push_back({s + 1, r.name.text(), r.type, r.klass, r.ttl});
    }
  EXPECT_EQ(pos, d.size());
  return p;
}

// "section type name" for each entry, for comparing with a table.
inline std::vector<std::string> summary(const Parsed &p) {
  std::vector<std::string> out;
  for (const Entry &e : p.entries)
    out.push_back(std::to_string(e.section) + " " + std::to_string(e.type) + " " + e.name);
  return out;
}

// A query: questions (name, type), then known answers (name, type, ttl,
// rdata as a name for PTR) written with the codec.
struct Query {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<std::pair<DnsNameParts, uint16_t>> questions;
  struct Known {
    DnsNameParts name;
    uint16_t type;
    uint32_t ttl;
    DnsNameParts target;
  };
  std::vector<Known> answers;
  std::vector<uint8_t> bytes() const {
    uint8_t buffer[1500];
    DnsWriter w(buffer, sizeof(buffer));
    for (const auto &q : questions) {
      w.writeName(q.first);
      w.write16(q.second);
      w.write16(kDnsClassIn);
    }
    for (const Known &k : answers) {
      w.writeName(k.name);
      w.write16(k.type);
      w.write16(kDnsClassIn);
      w.write32(k.ttl);
      size_t at = w.reserve16();
      size_t start = w.size();
      w.writeName(k.target);
      w.patch16(at, static_cast<uint16_t>(w.size() - start));
    }
    DnsHeader h;
    h.id = id;
    h.flags = flags;
    h.qdCount = static_cast<uint16_t>(questions.size());
    h.anCount = static_cast<uint16_t>(answers.size());
    encodeDnsHeader(h, buffer);
    return std::vector<uint8_t>(buffer, buffer + w.size());
  }
};

inline DnsNameParts httpService() {
  return DnsNameParts().add("_http").add("_tcp").add("local");
}

class MdnsEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    engine.naming.defaultName = "BOX-1";
    engine.naming.productName = "Box 100";
    engine.naming.build();
    engine.rows[0].port = 443;
    engine.rows[1].port = 80;
    engine.address = inet_addr("192.0.2.10");
  }
  // Probes and the announcement, as the main loop runs them.
  std::vector<MdnsSend> runUpTo(int64_t until) {
    std::vector<MdnsSend> all;
    for (; now <= until; now++)
      for (MdnsSend &s : engine.onTimer(now))
        all.push_back(std::move(s));
    return all;
  }
  void running() {
    runUpTo(100);
    ASSERT_EQ(engine.state, MdnsState::Running);
  }
  DnsNameParts instance(const char *service) {
    return DnsNameParts().add(engine.naming.current).add(service).add("_tcp").add("local");
  }

  MdnsEngine engine;
  int64_t now = 0;
};

// An SRV record for our instance with the given port, as another host
// would send it.
inline std::vector<uint8_t> srvRecord(const DnsNameParts &owner, uint16_t port, bool authority,
                                      uint16_t flags) {
  uint8_t buffer[512];
  DnsWriter w(buffer, sizeof(buffer));
  w.writeName(owner);
  w.write16(kDnsTypeSrv);
  w.write16(kDnsClassIn);
  w.write32(120);
  size_t at = w.reserve16();
  size_t start = w.size();
  w.write16(0);
  w.write16(0);
  w.write16(port);
  w.writeName(DnsNameParts().add("OTHER").add("local"));
  w.patch16(at, static_cast<uint16_t>(w.size() - start));
  DnsHeader h;
  h.flags = flags;
  (authority ? h.nsCount : h.anCount) = 1;
  encodeDnsHeader(h, buffer);
  return std::vector<uint8_t>(buffer, buffer + w.size());
}

} // namespace vym::netsvc::mdns_test
