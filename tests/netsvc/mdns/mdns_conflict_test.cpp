// Conflicts with other hosts: which name a lost conflict renames (the
// instance or the host name), when a won one restarts probing, how fast
// probing goes on while conflicts keep coming, and when a renamed name is to
// be stored.
#include "mdns_engine_fixture.h"

namespace vym::netsvc {
namespace {

using namespace mdns_test;

// An A record for the host label, as another host would send it: an answer
// (with the cache-flush bit) or a probe's authority record.
std::vector<uint8_t> aRecord(const std::string &label, const char *address, bool authority, uint16_t flags) {
  uint8_t buffer[256];
  DnsWriter w(buffer, sizeof(buffer));
  DnsRecordHead head;
  head.name = DnsNameParts().add(label).add("local");
  head.klass = authority ? kDnsClassIn : kDnsClassIn | kDnsCacheFlush;
  head.ttl = 120;
  w.writeARecord(authority ? DnsSection::Authority : DnsSection::Answer, head, inet_addr(address));
  w.writeHeader(0, flags);
  return std::vector<uint8_t>(buffer, buffer + w.size());
}

class MdnsConflictTest : public MdnsEngineTest {
protected:
  void receive(const std::vector<uint8_t> &d) { engine.onDatagram(d.data(), d.size(), kMdnsPort, now); }
  // Another host's answer claiming our instance name as it is now.
  void instanceTaken() { receive(srvRecord(instance("_http"), 80, false, 0x8400)); }
  // Runs the clock until the engine sends something; the tick it did.
  int64_t untilSent(int64_t limit) {
    for (; now <= limit; now++)
      if (!engine.onTimer(now).empty())
        return now;
    return -1;
  }
  std::string stored() {
    std::string name;
    return engine.takeNameToStore(&name) ? name : "";
  }
  // A new engine named "Printer room" at tick 0, for each case of a table.
  void startAfresh() {
    engine = MdnsEngine();
    SetUp();
    now = 0;
    engine.naming.bonjourName = "Printer room";
    engine.naming.build();
  }
};

TEST_F(MdnsConflictTest, ConflictsRenameOrRestartAsTheTieBreakSays) {
  engine.naming.bonjourName = "Printer room";
  engine.naming.build();
  ASSERT_EQ(engine.naming.current, "Printer room (2)");
  runUpTo(30); // one probe sent
  // Another host answers for our instance while we probe: we lose.
  instanceTaken();
  EXPECT_EQ(engine.naming.current, "Printer room (3)");
  EXPECT_EQ(engine.state, MdnsState::Probing);
  EXPECT_EQ(engine.probesSent, 0);
  runUpTo(200);
  ASSERT_EQ(engine.state, MdnsState::Running);
  // Stored once it has held for the settle time, and once only.
  EXPECT_EQ(stored(), "");
  runUpTo(now + MdnsEngine::kNameSettleTicks);
  EXPECT_EQ(stored(), "Printer room (3)");
  EXPECT_EQ(stored(), "");

  // A simultaneous probe with a smaller SRV (port 79 < 80) loses to us: we
  // probe again, once per guard time, keeping the name.
  receive(srvRecord(instance("_http"), 79, true, 0));
  EXPECT_EQ(engine.state, MdnsState::Restart);
  EXPECT_EQ(engine.naming.current, "Printer room (3)");
  // A greater one (port 81) wins over us.
  runUpTo(now + 100);
  receive(srvRecord(instance("_http"), 81, true, 0));
  EXPECT_EQ(engine.naming.current, "Printer room (4)");
}

// The name made from the product and default names is renamed like a set
// one: a host that holds it and answers our probes no longer keeps us from
// announcing.
TEST_F(MdnsConflictTest, TheDefaultInstanceNameIsRenamedAndAnnounced) {
  ASSERT_EQ(engine.naming.current, "Box 100@BOX-1");
  std::vector<uint8_t> theirs = srvRecord(instance("_http"), 80, false, 0x8400);
  runUpTo(30);
  receive(theirs);
  EXPECT_EQ(engine.naming.current, "Box 100@BOX-1 (2)");
  // The other host goes on answering for its name after each of our probes.
  for (int round = 0; round < 3 && engine.state == MdnsState::Probing; round++) {
    ASSERT_GE(untilSent(now + 100), 0);
    receive(theirs);
  }
  std::vector<MdnsSend> sent = runUpTo(now + 100);
  ASSERT_EQ(engine.state, MdnsState::Running);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(summary(parse(sent.back().datagrams.at(0))).at(0), "1 33 Box 100@BOX-1 (2)._https._tcp.local");
  runUpTo(now + MdnsEngine::kNameSettleTicks);
  EXPECT_EQ(stored(), "Box 100@BOX-1 (2)");
}

// Another host holding our host name takes the host name, not the instance:
// the host label gets its "-2" and the probes and the announcement use it;
// the instance keeps its name. A smaller address in a simultaneous probe
// restarts probing with both names kept.
TEST_F(MdnsConflictTest, AHostNameConflictRenamesTheHostName) {
  const struct {
    const char *name;
    const char *address;
    bool authority;
    bool running; // the conflict comes after our announcement
    const char *host;
  } cases[] = {
      {"an answer while we probe, smaller address", "192.0.2.9", false, false, "BOX-1-2"},
      {"an answer while we probe, greater address", "192.0.2.11", false, false, "BOX-1-2"},
      {"a simultaneous probe, greater address", "192.0.2.11", true, true, "BOX-1-2"},
      {"a simultaneous probe, smaller address", "192.0.2.9", true, true, "BOX-1"},
  };
  for (const auto &c : cases) {
    startAfresh();
    runUpTo(c.running ? 100 : 30);
    receive(aRecord("BOX-1", c.address, c.authority, c.authority ? 0 : 0x8400));
    EXPECT_EQ(engine.naming.hostLabel(), c.host) << c.name;
    EXPECT_EQ(engine.naming.current, "Printer room (2)") << c.name;
    EXPECT_NE(engine.state, MdnsState::Running) << c.name;
    std::vector<MdnsSend> sent = runUpTo(now + 200);
    ASSERT_EQ(engine.state, MdnsState::Running) << c.name;
    ASSERT_GE(sent.size(), 7u) << c.name;
    EXPECT_EQ(summary(parse(sent[0].datagrams.at(0))).at(0), std::string("0 255 ") + c.host + ".local")
        << c.name;
    EXPECT_EQ(summary(parse(sent.back().datagrams.at(0))).back(), std::string("1 1 ") + c.host + ".local")
        << c.name;
  }
}

// While we probe, another host's answer for one of our names wins, also when
// its data sort lower than ours: it holds the name already. The name it
// holds is the one renamed.
TEST_F(MdnsConflictTest, WhileProbingAnAnswerThatSortsLowerStillTakesTheName) {
  const struct {
    const char *name;
    bool srv;
    const char *instance;
    const char *host;
  } cases[] = {{"an SRV with a lower port", true, "Printer room (3)", "BOX-1"},
               {"an A record with a lower address", false, "Printer room (2)", "BOX-1-2"}};
  for (const auto &c : cases) {
    startAfresh();
    runUpTo(30); // one round of probes sent
    ASSERT_EQ(engine.state, MdnsState::Probing) << c.name;
    receive(c.srv ? srvRecord(instance("_http"), 79, false, 0x8400)
                  : aRecord("BOX-1", "192.0.2.9", false, 0x8400));
    EXPECT_EQ(engine.naming.current, c.instance) << c.name;
    EXPECT_EQ(engine.naming.hostLabel(), c.host) << c.name;
    EXPECT_EQ(engine.state, MdnsState::Probing) << c.name;
    EXPECT_EQ(engine.probesSent, 0) << c.name;
  }
}

// A host that takes every name we probe: the first conflicts restart probing
// a step later; from the fifteenth within ten seconds on, each new round
// waits five seconds, for as long as the conflicts go on. After ten quiet
// seconds probing is quick again.
TEST_F(MdnsConflictTest, ManyConflictsSlowProbingDown) {
  ASSERT_GE(untilSent(100), 0); // the first probe
  for (int conflict = 1; conflict <= 20; conflict++) {
    instanceTaken();
    int64_t at = now;
    now++;
    int64_t next = untilSent(at + 1000);
    ASSERT_GE(next, 0) << conflict;
    if (conflict < MdnsEngine::kConflictBurst)
      EXPECT_LE(next - at, MdnsEngine::kProbeStepTicks) << conflict;
    else
      EXPECT_GE(next - at, MdnsEngine::kConflictHoldTicks) << conflict;
    now = next; // the probe just sent is the one the next conflict answers
  }
  // Quiet: the names are announced and hold.
  runUpTo(now + MdnsEngine::kConflictWindowTicks + 100);
  ASSERT_EQ(engine.state, MdnsState::Running);
  receive(srvRecord(instance("_http"), 81, false, 0x8400));
  int64_t at = now;
  EXPECT_LE(untilSent(at + 1000) - at, MdnsEngine::kProbeStepTicks);
}

// A host that takes each of our names a few seconds after we announce it:
// none of them is stored, only the name that then holds.
TEST_F(MdnsConflictTest, OnlyASettledNameIsStored) {
  engine.naming.bonjourName = "Printer room";
  engine.naming.build();
  for (int taken = 0; taken < 5; taken++) {
    runUpTo(now + 200);
    ASSERT_EQ(engine.state, MdnsState::Running) << taken;
    runUpTo(now + MdnsEngine::kNameSettleTicks / 2);
    receive(srvRecord(instance("_http"), 81, false, 0x8400));
    EXPECT_EQ(stored(), "") << taken;
  }
  EXPECT_EQ(engine.naming.current, "Printer room (7)");
  runUpTo(now + 200 + MdnsEngine::kNameSettleTicks);
  EXPECT_EQ(stored(), "Printer room (7)");
  runUpTo(now + 10 * MdnsEngine::kNameSettleTicks);
  EXPECT_EQ(stored(), "");
}

} // namespace
} // namespace vym::netsvc
