/*
 * Checks SockAddress, a socket address that holds either IPv4 or IPv6 in one fixed-size value. It
 * covers parsing and printing, an equality that ignores port and scope, unwrapping mapped IPv4,
 * builders that change only the bytes they name, and copies of 16 or of all bytes. A real bind and
 * getsockname show the value works directly with the system socket calls. str() hands out buffers
 * from a per-thread ring of sixteen. Link-local candidates come from a MAC address and the
 * previous candidate, which initZeroConf keeps across calls in the process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/case_name.h"
#include "vevevadezi/vym/core/net/ether_address.h"
#include "vevevadezi/vym/core/net/sock_address.h"

using namespace vym::net;

namespace {

// Network byte order, the same form that ipv4Word returns. The EXPECT flags a mistyped literal in
// a test.
uint32_t word(const char *dotted) {
  in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
  return a.s_addr;
}

// Writes sin6_scope_id directly through the raw pointer. Callers use it only when the value holds
// IPv6.
void setScope(SockAddress &s, uint32_t scope) {
  reinterpret_cast<sockaddr_in6 *>(s.sockaddrPtr())->sin6_scope_id = scope;
}

// ---- parse and print -------------------------------------------------------

struct TextCase {
  const char *text;
  bool converts;
  uint16_t family;
  // Expected isHostAddress. Every IPv6 row expects true, even "::" and refused IPv6 text.
  bool host;
  // Expected isSet, which is false only for the all-zero address of either family.
  bool set;
  const char *printed;
};

class SockAddressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SockAddressText, ParsesQueriesAndPrints) {
  const TextCase &c = GetParam();
  SockAddress s;
  // The port is set first; port() then reads 0 after every case, even a refused one.
  s.setPort(4242); // initText starts afresh, port included
  EXPECT_EQ(s.initText(c.text), c.converts);
  EXPECT_EQ(s.family(), c.family);
  EXPECT_EQ(s.port(), 0);
  EXPECT_EQ(s.isHostAddress(), c.host);
  EXPECT_EQ(s.isSet(), c.set);
  EXPECT_EQ(s.text(), c.printed);
  // Printed text of a converted value must parse back to an equal value.
  if (c.converts) {
    SockAddress again;
    EXPECT_TRUE(again.initText(s.text().c_str()));
    EXPECT_TRUE(again.equals(s)) << "round trip of " << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SockAddressText,
    ::testing::Values(TextCase{"10.1.2.3", true, AF_INET, true, true, "10.1.2.3"},
                      TextCase{"fe80::1", true, AF_INET6, true, true, "fe80::1"},
                      TextCase{"2001:db8:0:0::42", true, AF_INET6, true, true, "2001:db8::42"},
                      TextCase{"::ffff:192.0.2.9", true, AF_INET6, true, true, "::ffff:192.0.2.9"},
                      TextCase{"::", true, AF_INET6, true, false, "::"},
                      TextCase{"0.0.0.0", true, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"10.0.0.0", true, AF_INET, false, true, "10.0.0.0"},
                      TextCase{"10.0.0.255", true, AF_INET, false, true, "10.0.0.255"},
                      TextCase{"10.0.0.1", true, AF_INET, true, true, "10.0.0.1"},
                      TextCase{"10.0.0.254", true, AF_INET, true, true, "10.0.0.254"},
                      TextCase{"1.0.0.124", true, AF_INET, false, true, "1.0.0.124"},
                      TextCase{"1.0.0.125", true, AF_INET, true, true, "1.0.0.125"},
                      // Refused forms: the family follows the ':' rule, the address stays zero.
                      TextCase{"host:25", false, AF_INET6, true, false, "::"},
                      TextCase{"fe80::1%eth0", false, AF_INET6, true, false, "::"},
                      TextCase{"1:2:3:4:5:6:7:8:9", false, AF_INET6, true, false, "::"},
                      TextCase{"1.2.3", false, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"256.1.1.1", false, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"10.0.0.1 ", false, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"010.0.0.1", false, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"", false, AF_INET, false, false, "0.0.0.0"},
                      TextCase{"example.com", false, AF_INET, false, false, "0.0.0.0"}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
      // Each case is named from its index and its text.
      return readableCaseName(info.index, info.param.text);
    });

// Null text is refused and leaves the IPv4 unspecified address, even when the value held IPv6
// before.
TEST(SockAddress, NullTextGivesTheIPv4UnspecifiedAddress) {
  SockAddress s;
  s.initText("2001:db8::1");
  EXPECT_FALSE(s.initText(nullptr));
  EXPECT_EQ(s.family(), AF_INET);
  EXPECT_FALSE(s.isSet());
  EXPECT_EQ(s.text(), "0.0.0.0");
}

TEST(SockAddress, FormatWritesErrorForAnotherFamilyAndRespectsTheBuffer) {
  SockAddress none; // family 0
  char buf[SockAddress::kTextSize];
  // Family 0 is neither IPv4 nor IPv6, so "-error-" is written and its 7 characters returned.
  EXPECT_EQ(none.format(buf), 7);
  EXPECT_STREQ(buf, "-error-");

  SockAddress s;
  s.initText("192.0.2.123");
  char small[8];
  memset(small, 'x', sizeof(small));
  // With room for 8 bytes, 7 characters and the NUL fit. The return is the count actually written,
  // 7, not the 11 the full text would need.
  EXPECT_EQ(s.format(small, sizeof(small)), 7);
  EXPECT_STREQ(small, "192.0.2");
  // A size of 0 writes nothing at all, so small[0] keeps the '1' from the call before.
  EXPECT_EQ(s.format(small, 0), 0);
  EXPECT_EQ(small[0], '1'); // nothing written

  char *text = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&text, &size);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(s.print(file), 11);
  fclose(file);
  EXPECT_STREQ(text, "192.0.2.123");
  free(text);
}

// ---- comparison --------------------------------------------------------------

struct CompareCase {
  const char *a;
  uint16_t portA;
  uint32_t scopeA;
  const char *b;
  uint16_t portB;
  uint32_t scopeB;
  bool equal;
};

class SockAddressCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(SockAddressCompare, IgnoresPortAndScope) {
  const CompareCase &c = GetParam();
  SockAddress a, b;
  a.initText(c.a);
  b.initText(c.b);
  a.setPort(c.portA);
  b.setPort(c.portB);
  if (a.isIPv6())
    setScope(a, c.scopeA);
  if (b.isIPv6())
    setScope(b, c.scopeB);
  EXPECT_EQ(a.equals(b), c.equal);
  EXPECT_EQ(b.equals(a), c.equal);
  EXPECT_EQ(a.differs(b), !c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, SockAddressCompare,
                         ::testing::Values(CompareCase{"10.0.0.1", 80, 0, "10.0.0.1", 81, 0, true},
                                           CompareCase{"10.0.0.1", 80, 0, "10.0.0.2", 80, 0, false},
                                           CompareCase{"10.0.0.1", 0, 0, "::ffff:10.0.0.1", 0, 0, false},
                                           CompareCase{"fe80::1", 1, 3, "fe80::1", 2, 0, true},
                                           CompareCase{"2001:db8::1", 0, 0, "2001:db8::2", 0, 0, false},
                                           CompareCase{"0.0.0.0", 0, 0, "::", 0, 0, false}),
                         [](const ::testing::TestParamInfo<CompareCase> &info) {
                           return readableCaseName(info.index,
                                                   std::string(info.param.a) + " vs " + info.param.b);
                         });

struct WordCase {
  const char *text;
  // The null case expects 0, because word() would fail on null.
  const char *expected; // dotted, or null for 0
};

class SockAddressIPv4Word : public ::testing::TestWithParam<WordCase> {};

// ipv4Word gives the address for IPv4 and for the ::ffff: mapped prefix, and 0 for anything else.
// That includes the compatible form ::a.b.c.d and ::fffe:.
TEST_P(SockAddressIPv4Word, UnwrapsMappedAddressesOnly) {
  SockAddress s;
  s.initText(GetParam().text);
  EXPECT_EQ(s.ipv4Word(), GetParam().expected ? word(GetParam().expected) : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SockAddressIPv4Word,
                         ::testing::Values(WordCase{"192.0.2.1", "192.0.2.1"},
                                           WordCase{"::ffff:192.0.2.1", "192.0.2.1"},
                                           WordCase{"::192.0.2.1", nullptr},      // compatible, not mapped
                                           WordCase{"::fffe:192.0.2.1", nullptr}, // not the mapped prefix
                                           WordCase{"2001:db8::1", nullptr}),
                         [](const ::testing::TestParamInfo<WordCase> &info) {
                           return readableCaseName(info.index, info.param.text);
                         });

TEST(SockAddress, LinkLocalIsIPv4Only) {
  struct {
    const char *text;
    bool linkLocal;
  } cases[] = {{"169.254.1.1", true},  {"169.254.255.255", true}, {"169.253.1.1", false},
               {"170.254.1.1", false}, {"fe80::1", false},        {"::ffff:169.254.1.1", false}};
  for (const auto &c : cases) {
    SockAddress s;
    s.initText(c.text);
    EXPECT_EQ(s.isLinkLocal(), c.linkLocal) << c.text;
  }
}

// ---- builders and copies -----------------------------------------------------

TEST(SockAddress, BuildersTouchOnlyWhatTheyName) {
  SockAddress s;
  s.initText("2001:db8::1");
  s.setPort(8080);
  // initOctets sets the family and the four address bytes and leaves the rest as it was, port
  // included.
  s.initOctets(192, 0, 2, 7);
  EXPECT_EQ(s.family(), AF_INET);
  EXPECT_EQ(s.port(), 8080);
  EXPECT_EQ(s.ipv4Word(), word("192.0.2.7"));
  // The rest of the old IPv6 value stays where it was.
  EXPECT_EQ(s.raw()[23], 1);

  s.initIPv4Word(word("198.51.100.3"));
  EXPECT_EQ(s.port(), 8080);
  EXPECT_EQ(s.text(), "198.51.100.3");

  // initAny zeroes everything after the family, port included.
  s.initAny(true);
  EXPECT_TRUE(s.isIPv6());
  EXPECT_EQ(s.port(), 0);
  EXPECT_FALSE(s.isSet());
  // The loop starts at 2 because bytes 0 and 1 hold the family.
  for (size_t i = 2; i < SockAddress::kSize; ++i)
    EXPECT_EQ(s.raw()[i], 0) << i;
  s.initAny(false);
  EXPECT_EQ(s.family(), AF_INET);
}

TEST(SockAddress, CopyMovesSixteenBytesOfIPv4AndAllOfIPv6) {
  SockAddress target;
  target.initText("2001:db8::abcd");
  setScope(target, 7);

  SockAddress v4;
  v4.initText("192.0.2.5");
  v4.setPort(53);
  // initCopy from IPv4 copies 16 bytes, so the old IPv6 bytes from 16 to 27 remain. Byte 23 still
  // holds 0xcd from "abcd", and the scope id of 7 survives.
  target.initCopy(v4);
  EXPECT_TRUE(target.equals(v4));
  EXPECT_EQ(target.port(), 53);
  EXPECT_EQ(memcmp(target.raw(), v4.raw(), 16), 0);
  EXPECT_EQ(target.raw()[23], 0xcd); // bytes 16..27 untouched
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6 *>(target.sockaddrPtr())->sin6_scope_id, 7u);

  SockAddress v6;
  v6.initText("fe80::2");
  setScope(v6, 9);
  // assign copies all kSize bytes, the scope id included.
  target.assign(v6);
  EXPECT_EQ(memcmp(target.raw(), v6.raw(), SockAddress::kSize), 0);
}

// The group constants are IPv4 values with port 0.
TEST(SockAddress, GroupConstants) {
  EXPECT_EQ(allHostsGroup.text(), "224.0.0.1");
  EXPECT_EQ(svrlocGroup.text(), "224.0.1.22");
  EXPECT_EQ(mdnsGroup.text(), "224.0.0.251");
  EXPECT_EQ(mdnsGroup.port(), 0);
  EXPECT_EQ(mdnsGroup.family(), AF_INET);
}

// The value is handed to the socket calls as it is: a bound socket reports
// back, through the same type, the address and port it was given.
TEST(SockAddress, IsUsableAsTheSystemSocketAddress) {
  for (const char *text : {"127.0.0.1", "::1"}) {
    SockAddress local;
    local.initText(text);
    // Port 0 lets the kernel choose a free port.
    int fd = socket(local.family(), SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    if (bind(fd, local.sockaddrPtr(), local.sockaddrLength()) != 0) {
      close(fd);
      EXPECT_TRUE(local.isIPv6()) << "binding " << text; // hosts without IPv6 loopback
      continue;
    }
    SockAddress bound;
    // The length starts at the size of the whole SockAddress, so either family fits.
    socklen_t length = sizeof(SockAddress);
    ASSERT_EQ(getsockname(fd, bound.sockaddrPtr(), &length), 0);
    // Must equal sockaddrLength, the system's size for that family: 16 for IPv4, 28 for IPv6.
    EXPECT_EQ(length, local.sockaddrLength());
    // equals ignores port, so the bound value matches local even though the kernel gave it a
    // nonzero port.
    EXPECT_TRUE(bound.equals(local)) << bound.text();
    EXPECT_NE(bound.port(), 0);
    close(fd);
  }
}

// ---- the text ring -------------------------------------------------------------

TEST(SockAddress, StrRingHoldsSixteenTextsPerThread) {
  SockAddress s;
  s.initOctets(192, 0, 2, 1);
  // The pointer goes into a ring of sixteen per-thread buffers. It stays valid until fifteen more
  // str() calls on this thread have passed.
  const char *first = s.str();
  EXPECT_STREQ(first, "192.0.2.1");
  const char *seen[16] = {first};
  for (int i = 1; i < 16; ++i) {
    s.initOctets(192, 0, 2, static_cast<uint8_t>(i + 1));
    seen[i] = s.str();
    EXPECT_NE(seen[i], first);
  }
  EXPECT_STREQ(first, "192.0.2.1"); // still valid after 15 further calls

  // Another thread's calls use its own ring.
  std::thread other([] {
    SockAddress o;
    o.initText("2001:db8::99");
    // Forty calls would wrap a shared ring twice; this thread's buffers must be unchanged.
    for (int i = 0; i < 40; ++i)
      o.str();
  });
  other.join();
  // The last one was written at i = 15, with octet 16.
  EXPECT_STREQ(seen[15], "192.0.2.16");

  s.initOctets(198, 51, 100, 1);
  // The seventeenth call gets the same pointer as the first and overwrites that text.
  EXPECT_EQ(s.str(), first); // the 17th call reuses the 1st buffer
  EXPECT_STREQ(first, "198.51.100.1");
}

// ---- link-local candidates -------------------------------------------------------

EtherAddress mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  EtherAddress m;
  const uint8_t six[6] = {a, b, c, d, e, f};
  m.initBytes(six);
  return m;
}

// The third octet goes in the high byte and the fourth in the low byte; pair(102,134) is 0x6686.
uint16_t pair(int third, int fourth) {
  return static_cast<uint16_t>(third << 8 | fourth);
}

TEST(ZeroConf, CandidatesFollowTheMacAndThePreviousCandidate) {
  // Worked out by hand from the derivation (signed bytes, signed % 253).
  EtherAddress m = mac(0x0e, 0x4d, 0x7a, 0x12, 0x34, 0x56);
  const uint16_t expected[] = {pair(102, 134), pair(250, 85), pair(120, 38), pair(234, 167), pair(68, 32)};
  uint16_t previous = 0;
  for (uint16_t want : expected) {
    // Each call starts from the previous candidate; the chain begins at 0.
    uint16_t next = nextZeroConfOctets(m, previous);
    EXPECT_EQ(next, want) << "after " << (previous >> 8) << "." << (previous & 0xFF);
    previous = next;
  }
}

// A raw candidate with a third octet of 0 or 255 is reserved. Starting from 0 runs into it and
// moves on. Passing that same reserved pair as previous gives the same result, so the skip is one
// more ordinary step of the derivation.
TEST(ZeroConf, ReservedCandidatesAreSkippedDeterministically) {
  struct {
    EtherAddress mac;
    uint16_t skipped;  // the raw candidate in 169.254.0.x or 169.254.255.x
    uint16_t expected; // what follows it
  } cases[] = {{mac(0x0e, 0x4d, 0x7a, 0x18, 0x8f, 0x34), pair(0, 6), pair(210, 6)},
               {mac(0x0e, 0x4d, 0x7a, 0x9f, 0x5b, 0x74), pair(255, 109), pair(40, 246)},
               {mac(0x0e, 0x4d, 0x7a, 0x65, 0x19, 0xbb), pair(0, 121), pair(153, 121)}};
  for (const auto &c : cases) {
    EXPECT_EQ(nextZeroConfOctets(c.mac, 0), c.expected);
    EXPECT_EQ(nextZeroConfOctets(c.mac, c.skipped), c.expected); // same road, same answer
  }
}

TEST(ZeroConf, NeverLeavesTheUsableRange) {
  // A fixed seed, so every run checks the same 2000 MAC addresses.
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    uint8_t b[6];
    for (uint8_t &x : b) {
      seed = seed * 1103515245 + 12345;
      x = static_cast<uint8_t>(seed >> 16);
    }
    EtherAddress m;
    m.initBytes(b);
    // The starting previous value is arbitrary too: the low 16 bits of the seed.
    uint16_t previous = static_cast<uint16_t>(seed);
    for (int step = 0; step < 5; ++step) {
      previous = nextZeroConfOctets(m, previous);
      int third = previous >> 8;
      // After each of five steps, the third octet must stay between 1 and 254.
      ASSERT_TRUE(third >= 1 && third <= 254) << i << "/" << step;
    }
  }
}

TEST(ZeroConf, SuccessiveCallsGiveDifferentLinkLocalCandidates) {
  EtherAddress m = mac(0x0e, 0x4d, 0x7a, 0x01, 0x02, 0x03);
  SockAddress first, second;
  // initZeroConf keeps the port it finds, as first.port() shows.
  first.setPort(99);
  first.initZeroConf(&m);
  second.initZeroConf(&m);
  for (const SockAddress *s : {&first, &second}) {
    EXPECT_TRUE(s->isLinkLocal()) << s->text();
    EXPECT_EQ(s->family(), AF_INET);
  }
  EXPECT_EQ(first.port(), 99);
  EXPECT_TRUE(first.differs(second));
  // The second follows from the first: the process keeps the previous candidate.
  uint16_t previous = pair(first.raw()[6], first.raw()[7]);
  uint16_t next = nextZeroConfOctets(m, previous);
  EXPECT_EQ(second.raw()[6], next >> 8);
  EXPECT_EQ(second.raw()[7], next & 0xFF);
}

} // namespace
