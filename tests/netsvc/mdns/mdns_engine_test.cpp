// The responder's protocol state with an injected clock: what it announces
// and in which order, when and how it answers and which known answers
// silence it. Conflicts: mdns_conflict_test.cpp.
#include "mdns_engine_fixture.h"

namespace vym::netsvc {
namespace {

using namespace mdns_test;

TEST_F(MdnsEngineTest, ProbesThreeTimesThenAnnouncesInOrderWithCompressedNames) {
  std::vector<MdnsSend> sent = runUpTo(100);
  // Three rounds of host and service probe 25 ticks apart, then one
  // announcement 25 ticks after the last probe.
  ASSERT_EQ(sent.size(), 7u);
  Parsed hostProbe = parse(sent[0].datagrams.at(0));
  EXPECT_EQ(hostProbe.header.flags, 0);
  EXPECT_EQ(summary(hostProbe), (std::vector<std::string>{"0 255 BOX-1.local", "2 1 BOX-1.local"}));
  Parsed serviceProbe = parse(sent[1].datagrams.at(0));
  EXPECT_EQ(summary(serviceProbe), (std::vector<std::string>{"0 255 Box 100@BOX-1._https._tcp.local",
                                                             "0 255 Box 100@BOX-1._http._tcp.local",
                                                             "2 33 Box 100@BOX-1._https._tcp.local",
                                                             "2 33 Box 100@BOX-1._http._tcp.local"}));
  const std::vector<uint8_t> &announcement = sent[6].datagrams.at(0);
  Parsed a = parse(announcement);
  EXPECT_EQ(a.header.flags, 0x8400);
  EXPECT_EQ(summary(a),
            (std::vector<std::string>{"1 33 Box 100@BOX-1._https._tcp.local", "1 12 _https._tcp.local",
                                      "1 16 Box 100@BOX-1._https._tcp.local",
                                      "1 33 Box 100@BOX-1._http._tcp.local", "1 12 _http._tcp.local",
                                      "1 16 Box 100@BOX-1._http._tcp.local", "1 1 BOX-1.local"}));
  for (const Entry &e : a.entries)
    EXPECT_EQ(e.klass, e.type == kDnsTypePtr ? 1 : 0x8001) << e.name;
  // The instance label is written once per service and the host label once;
  // every later use is a pointer.
  std::string bytes(announcement.begin(), announcement.end());
  size_t first = bytes.find("Box 100@BOX-1");
  size_t second = bytes.find("Box 100@BOX-1", first + 1);
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(bytes.find("Box 100@BOX-1", second + 1), std::string::npos);
  EXPECT_EQ(bytes.find("BOX-1\x05local"), bytes.rfind("BOX-1\x05local"));
  EXPECT_EQ(engine.state, MdnsState::Running);
}

TEST_F(MdnsEngineTest, ASharedPtrQueryIsAnsweredAfterItsDelayWithAdditionalRecords) {
  running();
  Query q;
  q.questions.push_back({httpService(), kDnsTypePtr});
  std::vector<uint8_t> bytes = q.bytes();
  EXPECT_TRUE(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).empty());
  int64_t wait = engine.waitTicks(now);
  EXPECT_GE(wait, 3);
  EXPECT_LE(wait, 12);
  EXPECT_TRUE(engine.onTimer(now + wait - 1).empty());
  std::vector<MdnsSend> sent = engine.onTimer(now + wait);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].legacy);
  EXPECT_EQ(summary(parse(sent[0].datagrams.at(0))),
            (std::vector<std::string>{"1 12 _http._tcp.local", "3 33 Box 100@BOX-1._http._tcp.local",
                                      "3 16 Box 100@BOX-1._http._tcp.local", "3 1 BOX-1.local"}));
}

TEST_F(MdnsEngineTest, TheServiceTypeEnumerationListsBothServiceTypes) {
  running();
  Query q;
  q.questions.push_back(
      {DnsNameParts().add("_services").add("_dns-sd").add("_udp").add("local"), kDnsTypePtr});
  std::vector<uint8_t> bytes = q.bytes();
  EXPECT_TRUE(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).empty());
  std::vector<MdnsSend> sent = engine.onTimer(now + 12);
  ASSERT_EQ(sent.size(), 1u);
  Parsed p = parse(sent[0].datagrams.at(0));
  EXPECT_EQ(summary(p), (std::vector<std::string>{"1 12 _services._dns-sd._udp.local",
                                                  "1 12 _services._dns-sd._udp.local"}));
  for (const Entry &e : p.entries)
    EXPECT_EQ(e.klass, 1);
}

TEST_F(MdnsEngineTest, AKnownPtrAnswerSilencesOnlyAboveHalfItsTtl) {
  running();
  for (uint32_t ttl : {4000u, 3000u}) {
    Query q;
    q.questions.push_back({httpService(), kDnsTypePtr});
    q.answers.push_back({httpService(), kDnsTypePtr, ttl, instance("_http")});
    std::vector<uint8_t> bytes = q.bytes();
    engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now);
    std::vector<MdnsSend> sent = engine.onTimer(now + 20);
    now += 40;
    EXPECT_EQ(sent.size(), ttl == 4000 ? 0u : 1u) << ttl;
  }
}

TEST_F(MdnsEngineTest, ALegacyQueryGetsItsOwnQuestionBackWithoutCacheFlush) {
  running();
  Query q;
  q.id = 0xBEEF;
  q.flags = 0x0100;
  q.questions.push_back({DnsNameParts().add("box-1").add("local"), kDnsTypeAaaa});
  std::vector<uint8_t> bytes = q.bytes();
  std::vector<MdnsSend> sent = engine.onDatagram(bytes.data(), bytes.size(), 50000, now);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].legacy);
  Parsed legacy = parse(sent[0].datagrams.at(0));
  EXPECT_EQ(legacy.header.id, 0xBEEF);
  EXPECT_EQ(legacy.header.flags, 0x8500);
  // The question as asked (AAAA, the querier's spelling), the A record as the
  // answer.
  EXPECT_EQ(summary(legacy), (std::vector<std::string>{"0 28 box-1.local", "1 1 BOX-1.local"}));
  EXPECT_EQ(legacy.entries[1].klass, 1);
  // Followed by the multicast answer, with the cache-flush bit.
  EXPECT_FALSE(sent[1].legacy);
  Parsed multicast = parse(sent[1].datagrams.at(0));
  EXPECT_EQ(summary(multicast), (std::vector<std::string>{"1 1 BOX-1.local"}));
  EXPECT_EQ(multicast.entries[0].klass, 0x8001);
}

// A legacy resolver takes the first reply it gets: a reply without an answer
// would tell it that another host's name has no records. A legacy reply
// answers its own questions only, also while the answer to another query
// (a PTR waiting for its delay) is pending.
TEST_F(MdnsEngineTest, ALegacyQueryIsAnsweredWithItsOwnAnswersOrNotAtAll) {
  running();
  Query ptr;
  ptr.questions.push_back({httpService(), kDnsTypePtr});
  std::vector<uint8_t> bytes = ptr.bytes();
  ASSERT_EQ(engine.onDatagram(bytes.data(), bytes.size(), 50000, now).size(), 1u);
  ASSERT_NE(engine.nextAnswerTick, 0); // the multicast PTR answer waits
  const struct {
    const char *name;
    DnsNameParts question;
    uint16_t type;
    std::vector<std::string> legacy; // the legacy reply's questions and answers
  } cases[] = {
      {"another host's name", DnsNameParts().add("OTHER").add("local"), kDnsTypeA, {}},
      {"another instance",
       DnsNameParts().add("Elsewhere").add("_http").add("_tcp").add("local"),
       kDnsTypeSrv,
       {}},
      {"a type our instance has not", instance("_http"), kDnsTypeAaaa, {}},
      {"our host",
       DnsNameParts().add("BOX-1").add("local"),
       kDnsTypeA,
       {"0 1 BOX-1.local", "1 1 BOX-1.local"}},
  };
  for (const auto &c : cases) {
    Query q;
    q.id = 0x1234;
    q.questions.push_back({c.question, c.type});
    bytes = q.bytes();
    std::vector<MdnsSend> sent = engine.onDatagram(bytes.data(), bytes.size(), 50000, now);
    std::vector<std::string> legacy;
    for (const MdnsSend &s : sent)
      if (s.legacy)
        legacy = summary(parse(s.datagrams.at(0)));
    EXPECT_EQ(legacy, c.legacy) << c.name;
  }
}

// A long legacy reply (many questions repeated) goes out in several
// datagrams: each but the last carries the truncation bit.
TEST_F(MdnsEngineTest, ASplitMessageMarksEveryDatagramButTheLastTruncated) {
  running();
  Query q;
  std::vector<std::string> labels;      // the names point into them
  for (char c = 'a'; c < 'a' + 20; c++) // 20 x 70 bytes of questions
    labels.push_back(std::string(63, c));
  for (const std::string &label : labels)
    q.questions.push_back({DnsNameParts().add(label).add("local"), kDnsTypeA});
  q.questions.push_back({DnsNameParts().add("BOX-1").add("local"), kDnsTypeA});
  std::vector<uint8_t> bytes = q.bytes();
  std::vector<MdnsSend> sent = engine.onDatagram(bytes.data(), bytes.size(), 50000, now);
  ASSERT_FALSE(sent.empty());
  ASSERT_TRUE(sent[0].legacy);
  const auto &datagrams = sent[0].datagrams;
  ASSERT_GE(datagrams.size(), 2u);
  for (size_t i = 0; i < datagrams.size(); i++)
    EXPECT_EQ(parse(datagrams[i]).header.flags & kDnsFlagTruncated,
              i + 1 < datagrams.size() ? kDnsFlagTruncated : 0)
        << i;
  EXPECT_EQ(summary(parse(datagrams.back())).back(), "1 1 BOX-1.local");
}

TEST_F(MdnsEngineTest, TruncatedQueriesWaitAndOversizedOrBrokenOnesAreIgnored) {
  running();
  Query tc;
  tc.flags = kDnsFlagTruncated;
  tc.questions.push_back({instance("_http"), kDnsTypeSrv});
  std::vector<uint8_t> bytes = tc.bytes();
  EXPECT_TRUE(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).empty());
  // The next datagram (the rest of the known answers) brings the answer.
  Query rest;
  bytes = rest.bytes();
  std::vector<MdnsSend> sent = engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parse(sent[0].datagrams.at(0)).entries.at(0).type, kDnsTypeSrv);

  Query many;
  for (int i = 0; i < 101; i++)
    many.questions.push_back({instance("_http"), kDnsTypeSrv});
  bytes = many.bytes();
  EXPECT_TRUE(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).empty());
  many.questions.resize(100);
  bytes = many.bytes();
  EXPECT_EQ(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).size(), 1u);

  // A question for us followed by a record that runs past the datagram.
  Query broken;
  broken.questions.push_back({instance("_http"), kDnsTypeSrv});
  bytes = broken.bytes();
  bytes[7] = 1; // one answer that is not there
  EXPECT_TRUE(engine.onDatagram(bytes.data(), bytes.size(), kMdnsPort, now).empty());
  EXPECT_EQ(engine.rows[1].pending, 0);
}

// After an address change the A record with the new address goes out at
// once and a second later, with the cache-flush bit, so that peers drop the
// old one; nothing more follows.
TEST_F(MdnsEngineTest, ANewAddressIsAnnouncedTwiceASecondApart) {
  running();
  engine.setAddress(inet_addr("192.0.2.10"), now); // unchanged: nothing
  EXPECT_TRUE(engine.onTimer(now).empty());
  EXPECT_EQ(engine.waitTicks(now), -1);
  engine.setAddress(inet_addr("192.0.2.77"), now);
  std::vector<int64_t> sentAt;
  for (int64_t end = now + 500; now <= end; now++) {
    for (const MdnsSend &s : engine.onTimer(now)) {
      sentAt.push_back(now);
      const std::vector<uint8_t> &d = s.datagrams.at(0);
      Parsed p = parse(d);
      ASSERT_EQ(summary(p), (std::vector<std::string>{"1 1 BOX-1.local"}));
      EXPECT_EQ(p.entries[0].klass, kDnsClassIn | kDnsCacheFlush);
      EXPECT_EQ(p.header.flags, 0x8400);
      uint32_t word = inet_addr("192.0.2.77");
      EXPECT_EQ(std::string(d.end() - 4, d.end()), std::string(reinterpret_cast<const char *>(&word), 4));
    }
  }
  ASSERT_EQ(sentAt.size(), 2u);
  EXPECT_EQ(sentAt[1] - sentAt[0], MdnsEngine::kAddressAnnounceTicks);
  EXPECT_EQ(engine.waitTicks(now), -1);
}

// A query whose known answers still hold our old address (the querier missed
// the announcement) is answered; it claims nothing.
TEST_F(MdnsEngineTest, AStaleKnownAnswerInAQueryIsNoConflict) {
  engine.naming.bonjourName = "Printer room";
  engine.naming.build();
  running();
  engine.setAddress(inet_addr("192.0.2.5"), now);
  uint8_t buffer[256];
  DnsWriter w(buffer, sizeof(buffer));
  DnsNameParts host = DnsNameParts().add("BOX-1").add("local");
  w.writeQuestion(host, kDnsTypeA, kDnsClassIn);
  DnsRecordHead head;
  head.name = host;
  head.ttl = 60;
  w.writeARecord(DnsSection::Answer, head, inet_addr("192.0.2.10"));
  w.writeHeader(0, 0);
  std::vector<MdnsSend> sent = engine.onDatagram(buffer, w.size(), kMdnsPort, now);
  EXPECT_EQ(engine.naming.current, "Printer room (2)");
  EXPECT_EQ(engine.state, MdnsState::Running);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(summary(parse(sent[0].datagrams.at(0))), (std::vector<std::string>{"1 1 BOX-1.local"}));
}

TEST_F(MdnsEngineTest, TheGoodbyeWithdrawsThePtrRecordsWithTtlZero) {
  running();
  MdnsSend bye = engine.build(MdnsMessageType::Goodbye);
  Parsed p = parse(bye.datagrams.at(0));
  EXPECT_EQ(summary(p), (std::vector<std::string>{"1 12 _https._tcp.local", "1 12 _http._tcp.local"}));
  for (const Entry &e : p.entries)
    EXPECT_EQ(e.ttl, 0u);
}

} // namespace
} // namespace vym::netsvc
