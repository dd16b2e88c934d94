// The SNMP road: RESERVE1 checks, ACTION/UNDO/COMMIT with old values kept per
// request, and the raw GET values.
#include <arpa/inet.h>
#include <atomic>
#include <limits.h>
#include <string.h>
#include <vector>

#include "params_fixture.h"
#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace {

// One variable binding as the agent passes it to setBySnmp: raw bytes, an SNMP type code and a
// byte count.
struct Binding {
  const char *name;
  std::string value; // raw bytes as the agent hands them over
  int type;
  size_t len; // may be shorter than value: counted, not terminated
};

// These helpers copy the value's bytes in host order, so a long is sizeof(long) bytes and an
// int32_t is 4 bytes.
std::string longBytes(long v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
std::string intBytes(int32_t v) {
  return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
// Integers come from the agent as a long, so the length is sizeof(long), not 4.
Binding integer(const char *name, long v) {
  return {name, longBytes(v), SnmpType::Integer, sizeof(long)};
}
Binding octets(const char *name, const std::string &s) {
  return {name, s, SnmpType::OctetString, s.size()};
}
Binding ipv4(const char *name, const char *text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return {name, std::string(reinterpret_cast<const char *>(&a), 4), SnmpType::IpAddress, 4};
}

class SnmpSetTest : public ParamsTest {
protected:
  // Passes the counted bytes, so a value whose len is shorter than its string is cut at len.
  int phase(SnmpSetRequest &req, int mode, const Binding &b) {
    return param(b.name).setBySnmp(req, mode, b.value.data(), b.type, b.len);
  }
  // Runs the phases for all bindings, as the agent does, up to ACTION.
  void reserveAndAct(SnmpSetRequest &req, const std::vector<Binding> &bs) {
    // Each mode runs over every binding before the next mode starts, so all Reserve1 checks finish
    // before any Action changes a value.
    for (int mode : {SnmpSetMode::Reserve1, SnmpSetMode::Reserve2, SnmpSetMode::Action})
      for (const Binding &b : bs)
        ASSERT_EQ(phase(req, mode, b), SnmpError::NoError) << b.name << " mode " << mode;
  }
  // Uses EXPECT rather than ASSERT so a failing binding does not skip the later ones in Undo,
  // Commit or Free.
  void finish(SnmpSetRequest &req, int mode, const std::vector<Binding> &bs) {
    for (const Binding &b : bs)
      EXPECT_EQ(phase(req, mode, b), SnmpError::NoError) << b.name;
  }
  // Gives a parameter a saved-looking starting value (mark clear).
  void start(const char *name, const char *text) {
    // set returns 0 when it refuses a value. Clearing the mark afterwards lets the Undo tests
    // check that the mark comes back clear.
    ASSERT_NE(param(name).set(text), 0) << name;
    param(name).takeModified();
  }
};

// ---- RESERVE1

struct CheckCase {
  Binding binding;
  int status;
};

const CheckCase kChecks[] = {
    {integer("kiv_port", 9300), SnmpError::NoError}, // the agent's long
    {{"kiv_port", intBytes(9300), SnmpType::Integer, 4}, SnmpError::NoError},
    {{"kiv_port", intBytes(9300), SnmpType::Unsigned32, 4}, SnmpError::NoError},
    {integer("kiv_port", 70000), SnmpError::WrongValue},
    {integer("kiv_port", 0), SnmpError::WrongValue},
#if LONG_MAX > INT32_MAX
    {integer("kiv_port", 1L << 40), SnmpError::WrongValue}, // does not fit 32 bits (64-bit long only)
#endif
    {{"kiv_port", longBytes(0xffffffffL), SnmpType::Unsigned32, sizeof(long)}, SnmpError::WrongValue},
    {{"kiv_port", intBytes(-1), SnmpType::Unsigned32, 4}, SnmpError::WrongValue},
    {{"kiv_port", "\x10\x24", SnmpType::Integer, 2}, SnmpError::WrongLength},
    {octets("kiv_port", "9300"), SnmpError::WrongType},
    {integer("bonjour", 2), SnmpError::WrongValue},
    {integer("bonjour", 0), SnmpError::NoError},
    {integer("debugflags", 1), SnmpError::NoSuchName}, // NoSnmp
    {integer("life", 1), SnmpError::NoAccess},         // ReadOnly
    {octets("sys_name", "abc"), SnmpError::NoError},
    {octets("sys_name", std::string(64, 'x')), SnmpError::NoError},
    {octets("sys_name", std::string(65, 'x')), SnmpError::WrongLength},
    {octets("sys_name", std::string("a\0b", 3)), SnmpError::WrongValue},
    {octets("sys_name", "a\nb"), SnmpError::WrongValue},
    {octets("sys_name", "a\rb"), SnmpError::WrongValue},
    {integer("sys_name", 1), SnmpError::WrongType},
    {octets("disp_def", "E5"), SnmpError::WrongValue}, // validated like every other road
    {octets("disp_def", "A7"), SnmpError::NoError},
    {octets("admin_pwd", "1234"), SnmpError::WrongLength},
    {octets("language", "de"), SnmpError::NoSuchName},
    {integer("ip_setby", 1), SnmpError::NoAccess},
    {integer("wifi_encrypt", 9), SnmpError::NoError},
    {integer("wifi_encrypt", 10), SnmpError::WrongValue}, // the row count
    {integer("wifi_encrypt", -1), SnmpError::WrongValue},
    {octets("ntp_tzone", "CST"), SnmpError::NoError},
    {octets("ntp_tzone", "optgroup"), SnmpError::WrongValue},
    {octets("ntp_tzone", "cst"), SnmpError::WrongValue},
    {octets("ntp_tzone", std::string(65, 'C')), SnmpError::WrongLength},
    {integer("ntp_tzone", 3), SnmpError::WrongType},
    {ipv4("ip_addr", "192.0.2.9"), SnmpError::NoError},
    {{"ip_addr", std::string("\xc0\x00\x02\x09\x00", 5), SnmpType::IpAddress, 5}, SnmpError::WrongLength},
    {{"ip_addr", std::string("\xc0\x00\x02", 3), SnmpType::IpAddress, 3}, SnmpError::WrongLength},
    {octets("ip_addr", "192.0.2.9"), SnmpError::WrongType},
    {ipv4("ip_mask", "255.255.254.0"), SnmpError::NoError},
    {ipv4("ip_mask", "255.0.255.0"), SnmpError::WrongValue}, // no interface takes it
    {ipv4("ip_addr", "255.0.255.0"), SnmpError::NoError},
    {octets("ipv6_addr", "2001:db8::1"), SnmpError::NoError},
    {octets("ipv6_addr", "zz"), SnmpError::WrongType},
    {octets("ipv6_addr", std::string(41, '1')), SnmpError::WrongLength},
    {octets("hw_filter_1", std::string("\x02\x00\x00\x00\x00\x01", 6)), SnmpError::NoError},
    {octets("hw_filter_1", std::string("\x02\x00\x00\x00\x01", 5)), SnmpError::WrongLength},
    {integer("hw_filter_1", 1), SnmpError::WrongType},
};

TEST_F(SnmpSetTest, Reserve1Checks) {
  for (const CheckCase &c : kChecks) {
    // A new request per case, so no value kept by an earlier case can affect the next one.
    SnmpSetRequest req(*table);
    EXPECT_EQ(phase(req, SnmpSetMode::Reserve1, c.binding), c.status)
        << c.binding.name << " type " << c.binding.type << " len " << c.binding.len;
  }
}

TEST_F(SnmpSetTest, HiddenParameterIsNoSuchName) {
  Param &p = param("kiv_sec_7");
  // Once hidden, the parameter is refused on SET like one without SNMP access, and GET yields
  // nothing for it.
  p.setHidden(true);
  SnmpSetRequest req(*table);
  Binding b = integer("kiv_sec_7", 1);
  EXPECT_EQ(p.setBySnmp(req, SnmpSetMode::Reserve1, b.value.data(), b.type, b.len), SnmpError::NoSuchName);
  std::string raw;
  EXPECT_EQ(p.snmpValue(raw), 0);
}

// ---- ACTION and UNDO with two values of one class in one request

TEST_F(SnmpSetTest, UndoRestoresTwoStringsOfOneRequest) {
  // Two parameters of the same class in one request: the request must keep an old value for each,
  // not one per class.
  start("sys_name", "name0");
  start("sys_contact", "contact0");
  std::vector<Binding> bs = {octets("sys_name", "name1"), octets("sys_contact", "contact1")};
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(param("sys_name").fileText(), "name1");
  EXPECT_EQ(param("sys_contact").fileText(), "contact1");
  finish(req, SnmpSetMode::Undo, bs);
  EXPECT_EQ(param("sys_name").fileText(), "name0");
  EXPECT_EQ(param("sys_contact").fileText(), "contact0");
  EXPECT_FALSE(param("sys_name").isModified());
  EXPECT_FALSE(param("sys_contact").isModified());
  // After Undo the request holds no kept values.
  EXPECT_EQ(req.keptCount(), 0u);
}

TEST_F(SnmpSetTest, UndoRestoresTwoAddressesOfOneRequest) {
  start("ip_addr", "192.0.2.10");
  // ip_mask is not given a starting value, so Undo must return it to the table's value,
  // 255.255.255.0.
  std::vector<Binding> bs = {ipv4("ip_addr", "198.51.100.20"), ipv4("ip_mask", "255.255.0.0")};
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(param("ip_addr").toText(), "198.51.100.20");
  EXPECT_EQ(param("ip_mask").toText(), "255.255.0.0");
  finish(req, SnmpSetMode::Undo, bs);
  EXPECT_EQ(param("ip_addr").toText(), "192.0.2.10");
  EXPECT_EQ(param("ip_mask").toText(), "255.255.255.0");
  EXPECT_FALSE(param("ip_addr").isModified());
  EXPECT_FALSE(param("ip_mask").isModified());
}

TEST_F(SnmpSetTest, UndoOfEveryClassRestoresValueAndMark) {
  start("kiv_heartbeat", "90");
  start("wifi_mode", "infra");
  // A change from another road that is not yet saved keeps its mark through UNDO.
  param("snmpv1_ronly").set("on");
  // One binding per kind of parameter: number, switch, list row, list key, IPv6 address, hardware
  // address and secret text.
  std::vector<Binding> bs = {
      integer("kiv_heartbeat", 30),     integer("snmpv1_ronly", 0),
      integer("wifi_mode", 1),          octets("ntp_tzone", "GMT"),
      octets("ipv6_gate", "fe80::9"),   octets("hw_filter_3", std::string("\x02\x00\x5e\x00\x00\x03", 6)),
      octets("wifi_psk", "passphrase"),
  };
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(param("kiv_heartbeat").fileText(), "30");
  EXPECT_EQ(param("snmpv1_ronly").fileText(), "off");
  EXPECT_EQ(param("wifi_mode").fileText(), "adhoc");
  EXPECT_EQ(param("ntp_tzone").fileText(), "GMT");
  EXPECT_EQ(param("ipv6_gate").fileText(), "fe80::9");
  EXPECT_EQ(param("hw_filter_3").fileText(), "02:00:5e:00:00:03");
  EXPECT_EQ(param("wifi_psk").fileText(), "passphrase");
  finish(req, SnmpSetMode::Undo, bs);
  EXPECT_EQ(param("kiv_heartbeat").fileText(), "90");
  EXPECT_EQ(param("snmpv1_ronly").fileText(), "on");
  EXPECT_EQ(param("wifi_mode").fileText(), "infra");
  EXPECT_EQ(param("ntp_tzone").fileText(), "CET/CEST (EU)");
  EXPECT_EQ(param("ipv6_gate").fileText(), "::");
  EXPECT_EQ(param("hw_filter_3").fileText(), "00:00:00:00:00:00");
  EXPECT_EQ(param("wifi_psk").fileText(), "");
  // Only snmpv1_ronly, changed through set before the request, is still marked. Every value the
  // request changed loses its mark on Undo.
  for (const Binding &b : bs)
    EXPECT_EQ(param(b.name).isModified(), strcmp(b.name, "snmpv1_ronly") == 0) << b.name;
}

TEST_F(SnmpSetTest, OneParameterTwiceInARequestIsUndoneToItsValueBefore) {
  start("sys_name", "name0");
  std::vector<Binding> bs = {octets("sys_name", "first"), octets("sys_name", "second")};
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(param("sys_name").fileText(), "second");
  // The second binding for sys_name keeps no new old value, so Undo goes back to name0 and not to
  // first.
  EXPECT_EQ(req.keptCount(), 1u);
  finish(req, SnmpSetMode::Undo, bs);
  EXPECT_EQ(param("sys_name").fileText(), "name0");
}

TEST_F(SnmpSetTest, CountedValuesAreReadOnlyUpToTheirLength) {
  // len 3 of each string is read: abc, CST and ::1. The trailing bytes must be ignored.
  std::vector<Binding> bs = {
      {"sys_name", "abcXYZ", SnmpType::OctetString, 3},
      {"ntp_tzone", "CSTxyz", SnmpType::OctetString, 3},
      {"ipv6_addr", "::1zzz", SnmpType::OctetString, 3},
  };
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(param("sys_name").fileText(), "abc");
  EXPECT_EQ(param("ntp_tzone").fileText(), "CST");
  // The selected row of the zone list is the CST row, whose extra column reads UTC-6:00.
  EXPECT_EQ(as<P3List>("ntp_tzone").text(P3List::kSelected | P3List::kExtraColumn), "UTC-6:00");
  EXPECT_EQ(param("ipv6_addr").fileText(), "::1");
}

// ---- COMMIT and FREE

int commits = 0;
// Counts calls so the test can see how often COMMIT reaches the table's commit handler.
int countCommit(ParamTable &) {
  return ++commits;
}

TEST_F(SnmpSetTest, CommitRunsTheTableCommitAndMarksAnAddressSetBySnmp) {
  commits = 0;
  table->setCommitHandler(countCommit);
  std::vector<Binding> bs = {ipv4("ip_addr", "192.0.2.77"), octets("sys_name", "agent")};
  SnmpSetRequest req(*table);
  reserveAndAct(req, bs);
  EXPECT_EQ(req.keptCount(), 2u);
  finish(req, SnmpSetMode::Commit, bs);
  // Two bindings give two commits, one per binding's COMMIT.
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(req.keptCount(), 0u);
  EXPECT_EQ(param("ip_addr").fileText(), "192.0.2.77");
  // Committing ip_addr through SNMP also sets ip_setby to snmp and leaves that change marked for
  // saving.
  EXPECT_EQ(param("ip_setby").fileText(), "snmp");
  EXPECT_TRUE(param("ip_setby").isModified());
  EXPECT_EQ(param("sys_name").fileText(), "agent");
}

TEST_F(SnmpSetTest, FreeAfterAFailedReserveChangesNothing) {
  // disp_def is refused at Reserve1, so the agent sends Free instead of Action.
  std::vector<Binding> bs = {octets("sys_name", "kept?"), octets("disp_def", "E1")};
  SnmpSetRequest req(*table);
  EXPECT_EQ(phase(req, SnmpSetMode::Reserve1, bs[0]), SnmpError::NoError);
  EXPECT_EQ(phase(req, SnmpSetMode::Reserve1, bs[1]), SnmpError::WrongValue);
  finish(req, SnmpSetMode::Free, bs);
  // Both parameters keep their table values: sys_name stays empty and disp_def stays DS.
  EXPECT_EQ(param("sys_name").fileText(), "");
  EXPECT_EQ(param("disp_def").fileText(), "DS");
  EXPECT_EQ(req.keptCount(), 0u);
}

// ---- GET values

TEST_F(SnmpSetTest, RawValuesForGet) {
  std::string raw;
  // GET returns an integer as a 4-byte int, unlike the long the agent sends on SET.
  ASSERT_EQ(param("kiv_port").snmpValue(raw), 1);
  EXPECT_EQ(raw, intBytes(9200));
  ASSERT_EQ(param("bonjour").snmpValue(raw), 1);
  EXPECT_EQ(raw, intBytes(1));
  ASSERT_EQ(param("wifi_mode").snmpValue(raw), 1); // row number
  EXPECT_EQ(raw, intBytes(1));
  ASSERT_EQ(param("ntp_tzone").snmpValue(raw), 1); // by key
  EXPECT_EQ(raw, "CET/CEST (EU)");
  ASSERT_EQ(param("ip_mask").snmpValue(raw), 1);
  // Addresses come back as bytes in network order: the mask is 4 bytes and the IPv6 address below
  // is 16.
  EXPECT_EQ(raw, std::string("\xff\xff\xff\x00", 4));
  param("ipv6_addr").set("2001:db8::1");
  ASSERT_EQ(param("ipv6_addr").snmpValue(raw), 1);
  EXPECT_EQ(raw, std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
  param("hw_filter_1").set("02:00:5e:00:00:01");
  ASSERT_EQ(param("hw_filter_1").snmpValue(raw), 1);
  EXPECT_EQ(raw, std::string("\x02\x00\x5e\x00\x00\x01", 6));
  // raw held the hardware address from the previous call, and a parameter without SNMP access
  // returns 0 and leaves raw empty.
  EXPECT_EQ(param("language").snmpValue(raw), 0); // NoSnmp
  EXPECT_EQ(raw, "");
}

// ---- the log of refused values

// The clock of the log test, moved by hand.
std::atomic<int64_t> logTestTicks{0};

// Counts occurrences of what. Advancing pos by one after each match lets overlapping matches count
// too.
int linesWith(const std::string &text, const char *what) {
  int n = 0;
  for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; ++pos)
    ++n;
  return n;
}

// A peer that sends value after value with a line break (1,000 SETs over
// SNMP, 1,000 forms from the web) gets a few lines in the log, not one each;
// once a minute has passed, the next line says how many were left out.
TEST_F(SnmpSetTest, RefusedLineBreaksDoNotFloodTheLog) {
  // Nothing that earlier tests of this process logged counts.
  vym::runtime::forgetLimitedLinesForTesting();
  // The clock starts far from zero and moves by hand, so the test alone decides when a minute has
  // passed.
  logTestTicks.store(1000000000);
  vym::runtime::resetTickClockForTesting(nullptr, [] { return logTestTicks.load(); });
  ::testing::internal::CaptureStderr();
  // 1000 rounds advance the clock by only 1000 ticks, well inside a minute, so each parameter may
  // log once.
  for (int i = 0; i < 1000; ++i) {
    SnmpSetRequest req(*table);
    EXPECT_EQ(phase(req, SnmpSetMode::Reserve1, octets("sys_name", "a\r\nb")), SnmpError::WrongValue);
    // The explicit length 3 passes the embedded NUL to set, which refuses it.
    EXPECT_EQ(param("sys_contact").set(std::string("x\0y", 3).c_str(), 3), 0);
    logTestTicks.fetch_add(1);
  }
  std::string flood = ::testing::internal::GetCapturedStderr();
  // Lines are limited per parameter: sys_name and sys_contact each get one line, not one shared
  // line.
  EXPECT_EQ(linesWith(flood, "Param sys_name: value refused"), 1) << flood;
  EXPECT_EQ(linesWith(flood, "Param sys_contact: value refused"), 1) << flood;

  // 6000 ticks make a minute pass, so the next refusal is logged again.
  logTestTicks.fetch_add(6000);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(param("sys_name").set("a\nb"), 0);
  std::string later = ::testing::internal::GetCapturedStderr();
  // The hand-moved clock is dropped before any check, so later tests in the process do not read
  // it.
  vym::runtime::resetTickClockForTesting(nullptr, nullptr);
  // Of the 1000 sys_name refusals only the first was written, so the count line reports 999 before
  // the new line.
  EXPECT_EQ(later, "999 more lines like the next one were left out\n"
                   "Param sys_name: value refused: it holds a line break (CR or LF) or a NUL\n");
}

} // namespace
