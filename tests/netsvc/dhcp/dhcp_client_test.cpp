#include "vevevadezi/vym/netsvc/dhcp/dhcp_client.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "dhcp_test_bytes.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/netsvc/dhcp_lease_info.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"

using namespace vym::netsvc;
using namespace dhcptest;
using vym::params::ParamTable;

namespace {

constexpr uint32_t kServer = ip(10, 77, 0, 1);
constexpr uint32_t kLeased = ip(10, 77, 0, 100);

// A sent request: the message as it left, and how.
struct Sent {
  bool broadcast;
  uint32_t server; // unicast only
  DhcpMessage message;
  int type() const { return replyMessageType(message.data(), message.size()); }
  uint32_t xid() const { return vym::text::getBe32(&message[kOffXid]); }
};

// The network and the clock. Each reply wait takes the next scripted answer
// (built for the request sent last); with none left it times out. An answer
// takes answerDelay ticks to come: a shorter wait times out and leaves it
// for the next. Time only moves by the waits.
class FakeIo : public DhcpIo {
public:
  using Answer = std::function<Bytes(const Sent &last)>;

  int64_t now() override { return now_; }
  MacBytes mac() override { return kMac; }
  bool sendBroadcast(const DhcpFrame &frame) override {
    Sent s{true, 0, {}};
    std::copy(frame.begin() + 28, frame.end(), s.message.begin());
    sent.push_back(s);
    return true;
  }
  bool sendUnicast(const DhcpMessage &message, uint32_t server) override {
    sent.push_back({false, server, message});
    return true;
  }
  int receive(int64_t ticks, std::vector<uint8_t> &datagram) override {
    replyWaits.push_back(ticks);
    if (answers.empty() || !answers.front()) {
      if (!answers.empty())
        answers.pop_front();
      now_ += ticks;
      return -1;
    }
    if (ticks < answerDelay) {
      now_ += ticks;
      return -1;
    }
    Answer answer = answers.front();
    answers.pop_front();
    now_ += answerDelay;
    datagram = answer(sent.back());
    return 1;
  }
  bool waitTicks(int64_t ticks) override {
    plainWaits.push_back(ticks);
    if (duringWait) {
      auto hook = duringWait;
      duringWait = nullptr;
      hook();
      return true;
    }
    now_ += ticks < 0 ? 100000 : ticks;
    return false;
  }

  int64_t randomBetween(int64_t low, int64_t high) override {
    randomRanges.push_back({low, high});
    return spread;
  }

  void answer(Answer a) { answers.push_back(std::move(a)); }
  void noAnswer() { answers.push_back(nullptr); }

  int64_t now_ = 1000;
  int64_t answerDelay = 1;
  std::vector<Sent> sent;
  std::deque<Answer> answers;
  std::vector<int64_t> replyWaits;
  std::vector<int64_t> plainWaits;
  std::function<void()> duringWait;
  // What randomBetween returns, and the ranges it was asked for.
  int64_t spread = 0;
  std::vector<std::pair<int64_t, int64_t>> randomRanges;
};

// The interface: records what was applied and stores the parameters as the
// real set-up does.
class FakeHost : public DhcpHost {
public:
  explicit FakeHost(ParamTable &table) : table_(table) {}
  void applyAddress(uint32_t address, const char *setBy) override {
    applied.push_back("address " + addr(address) + " " + setBy);
    table_.findIncludingHidden("ip_addr")->store(addr(address).c_str(), -1);
    table_.findIncludingHidden("ip_setby")->store(setBy, -1);
  }
  void applyNetmask(uint32_t mask) override { applied.push_back("netmask " + addr(mask)); }
  void applyGateway(uint32_t gateway) override { applied.push_back("gateway " + addr(gateway)); }
  uint32_t takeLinkLocalAddress() override {
    applied.push_back("link-local");
    table_.findIncludingHidden("ip_addr")->store("169.254.3.4", -1);
    table_.findIncludingHidden("ip_setby")->store("zconf", -1);
    return ip(169, 254, 3, 4);
  }
  void announceConfigChange() override { ++announced; }

  static std::string addr(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
  }
  std::vector<std::string> applied;
  int announced = 0;

private:
  ParamTable &table_;
};

// Replies built for the request they answer.
FakeIo::Answer answerWith(int type, const Bytes &options, uint32_t yiaddr = kLeased) {
  return [=](const Sent &last) {
    return reply(last.xid(), yiaddr,
                 cat({opt(53, {static_cast<uint8_t>(type)}), opt(54, word(kServer)), options, {255}}));
  };
}
Bytes leaseOptions(uint32_t lease, uint32_t t1, uint32_t t2) {
  return cat({opt(51, word(lease)), opt(58, word(t1)), opt(59, word(t2))});
}
Bytes fullOptions() {
  return cat({leaseOptions(120, 10, 15), opt(1, word(ip(255, 255, 255, 0))), opt(3, word(kServer)),
              opt(6, cat({word(kServer), word(ip(10, 77, 0, 2))})), opt(42, word(kServer)),
              opt(15, text(std::string("test.lan\0", 9))), opt(12, text(std::string("lanbox\0", 7)))});
}

// Counts the commits that would write the parameter file.
int savedCommits = 0;
int countingCommit(ParamTable &table) {
  int action = vym::params::resetModified(table);
  if (action & vym::params::ParamAction::Save)
    ++savedCommits;
  return action;
}

class DhcpClientTest : public ::testing::Test {
protected:
  // Also called again by the table cases: every case starts afresh.
  void SetUp() override {
    io = FakeIo();
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = ParamTable::build();
    table->setCommitHandler(countingCommit);
    savedCommits = 0;
    host = std::make_unique<FakeHost>(*table);
    client = std::make_unique<DhcpClient>(io, *host, *table);
    dhcpServer.store(0);
    dhcpAddress.store(0);
    dhcpLeaseSeconds.store(-1);
    dhcpLeaseTick.store(0);
    dhcpRequestTick.store(0);
    storeDhcpLeaseNames("", "");
  }
  std::string param(const char *name) { return table->findIncludingHidden(name)->fileText(); }
  void setParam(const char *name, const char *value) { table->findIncludingHidden(name)->store(value, -1); }
  // Steps until the machine reaches `state`, at most `steps` steps.
  bool stepUntil(int state, int steps = 20) {
    for (int i = 0; i < steps && client->state() != state; ++i)
      client->step();
    return client->state() == state;
  }
  // Discover, offer, request, ack with the full options: bound.
  void bind() {
    io.answer(answerWith(kDhcpOffer, fullOptions()));
    io.answer(answerWith(kDhcpAck, fullOptions()));
    ASSERT_TRUE(stepUntil(kStateBound));
  }

  FakeIo io;
  std::unique_ptr<ParamTable> table;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<DhcpClient> client;
};

TEST_F(DhcpClientTest, DiscoveryEndsBoundWithTheLeaseApplied) {
  setParam("ip_gate", "10.1.1.1");
  bind();
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_EQ(io.sent[0].type(), kDhcpDiscover);
  EXPECT_EQ(io.sent[1].type(), kDhcpRequest);
  EXPECT_TRUE(io.sent[1].broadcast);
  Found requested = findOption(io.sent[1].message.data(), kDhcpMessageSize, kOptRequestedAddress);
  EXPECT_EQ(requested.value, word(kLeased));
  EXPECT_EQ(findOption(io.sent[1].message.data(), kDhcpMessageSize, kOptServerId).value, word(kServer));
  EXPECT_EQ(host->applied, (std::vector<std::string>{"address 10.77.0.100 dhcp", "netmask 255.255.255.0",
                                                     "gateway 10.77.0.1"}));
  EXPECT_EQ(param("ip_bootp_addr"), "10.77.0.100");
  EXPECT_EQ(param("dns_primary"), "10.77.0.1");
  EXPECT_EQ(param("dns_secondary"), "10.77.0.2");
  EXPECT_EQ(param("ntp_server"), "10.77.0.1");
  EXPECT_EQ(param("dns_domain"), "test.lan");
  EXPECT_EQ(param("sys_name"), "lanbox");
  EXPECT_EQ(dhcpServer.load(), kServer);
  EXPECT_EQ(dhcpLeaseSeconds.load(), 120);
  EXPECT_EQ(dhcpLeaseTick.load(), io.now_);
  EXPECT_EQ(dhcpLeaseInfo().hostName, "lanbox");
  EXPECT_EQ(dhcpLeaseInfo().domain, "test.lan");
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{500, 500}));
}

TEST_F(DhcpClientTest, ALeaseWithoutAServerIsRenewedThenReboundThenDropped) {
  bind();
  io.sent.clear();
  io.replyWaits.clear();
  // Bound: T1 = 10 s; renewing until T2 = 15 s; rebinding until 120 s.
  ASSERT_TRUE(stepUntil(kStateRenewing, 1));
  EXPECT_EQ(io.plainWaits, (std::vector<int64_t>{1000}));
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_FALSE(io.sent[0].broadcast);
  EXPECT_EQ(io.sent[0].server, kServer);
  EXPECT_EQ(vym::text::getBe32(&io.sent[0].message[kOffCiaddr]), kLeased);
  ASSERT_TRUE(stepUntil(kStateRebinding, 1));
  EXPECT_TRUE(io.sent[1].broadcast);
  EXPECT_EQ(io.sent[1].type(), kDhcpRequest);
  ASSERT_TRUE(stepUntil(kStateDiscover, 1));
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{500, 10500}));
  EXPECT_EQ(host->applied.back(), "link-local");
  EXPECT_EQ(param("ip_bootp_addr"), "0.0.0.0");
  // The web server takes the lease's names no longer.
  EXPECT_EQ(dhcpLeaseInfo().hostName, "");
  EXPECT_EQ(dhcpLeaseInfo().domain, "");
}

TEST_F(DhcpClientTest, RenewalAndRebindingAnswers) {
  struct Case {
    const char *name;
    bool rebinding; // answer the broadcast request instead of the unicast one
    int type;
    int wantState;
    bool dropped;
  } cases[] = {
      {"ACK to the renewal", false, kDhcpAck, kStateBound, false},
      {"NAK to the renewal", false, kDhcpNak, kStateDiscover, true},
      {"ACK to the rebinding", true, kDhcpAck, kStateBound, false},
      {"NAK to the rebinding", true, kDhcpNak, kStateDiscover, true},
      {"an offer while rebinding", true, kDhcpOffer, kStateStopped, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    bind();
    host->applied.clear();
    client->step(); // the renewal goes out
    if (c.rebinding)
      io.noAnswer();
    io.answer(answerWith(c.type, leaseOptions(120, 10, 15)));
    client->step();
    if (c.rebinding)
      client->step();
    EXPECT_EQ(client->state(), c.wantState);
    EXPECT_EQ(!host->applied.empty() && host->applied.back() == "link-local", c.dropped);
  }
}

TEST_F(DhcpClientTest, RebootAsksForTheStoredAddressFirst) {
  struct Case {
    const char *name;
    const char *setBy;
    bool answered;
    int type;
    int wantState;
    std::string wantAddress;
  } cases[] = {
      {"ACK", "dhcp", true, kDhcpAck, kStateBound, "10.77.0.100"},
      {"NAK", "dhcp", true, kDhcpNak, kStateDiscover, "169.254.3.4"},
      {"no server, address from DHCP", "dhcp", false, 0, kStateDiscover, "169.254.3.4"},
      {"no server, address set by hand", "http", false, 0, kStateDiscover, "10.77.0.100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    setParam("ip_bootp_addr", "10.77.0.100");
    setParam("ip_addr", "10.77.0.100");
    setParam("ip_setby", c.setBy);
    setParam("ip_dhcp", "off");
    setParam("ip_bootp", "off");
    client->run(); // both off: ends at once
    EXPECT_EQ(client->state(), kStateReboot);
    if (c.answered)
      io.answer(answerWith(c.type, leaseOptions(120, 10, 15)));
    client->step();
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].type(), kDhcpRequest);
    EXPECT_TRUE(io.sent[0].broadcast);
    EXPECT_EQ(findOption(io.sent[0].message.data(), kDhcpMessageSize, kOptRequestedAddress).value,
              word(kLeased));
    client->step();
    EXPECT_EQ(client->state(), c.wantState);
    EXPECT_EQ(param("ip_addr"), c.wantAddress);
  }
}

TEST_F(DhcpClientTest, ALinkConnectDuringTheBoundWaitStartsDiscovery) {
  bind();
  io.sent.clear();
  io.duringWait = [this] { client->restartDiscovery(); };
  client->step();
  EXPECT_EQ(client->state(), kStateDiscover);
  EXPECT_TRUE(io.sent.empty()); // no renewal
  client->step();
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(io.sent[0].type(), kDhcpDiscover);
}

TEST_F(DhcpClientTest, AnInfiniteLeaseWaitsWithoutLimitAndIsNeverDropped) {
  io.answer(answerWith(kDhcpOffer, opt(51, word(0xffffffff))));
  io.answer(answerWith(kDhcpAck, opt(51, word(0xffffffff))));
  ASSERT_TRUE(stepUntil(kStateBound));
  EXPECT_EQ(dhcpLeaseSeconds.load(), 0);
  host->applied.clear();
  // A message ends the unlimited wait; nobody answers the renewal.
  io.duringWait = [] {};
  for (int i = 0; i < 3; ++i)
    client->step();
  EXPECT_EQ(io.plainWaits.front(), -1);
  EXPECT_EQ(client->state(), kStateBound);
  EXPECT_TRUE(host->applied.empty());
}

TEST_F(DhcpClientTest, DisorderedServerTimesFallBackToTheDefaults) {
  io.answer(answerWith(kDhcpOffer, leaseOptions(1000, 600, 300)));
  io.answer(answerWith(kDhcpAck, leaseOptions(1000, 600, 300)));
  ASSERT_TRUE(stepUntil(kStateBound));
  client->step();
  client->step();
  client->step();
  EXPECT_EQ(io.plainWaits, (std::vector<int64_t>{50000}));
  EXPECT_EQ(std::vector<int64_t>(io.replyWaits.end() - 2, io.replyWaits.end()),
            (std::vector<int64_t>{37500, 12500}));
}

TEST_F(DhcpClientTest, SecondsSinceTheStartStopAtTheFieldsLimit) {
  io.answer(answerWith(kDhcpOffer, leaseOptions(200000, 100000, 175000)));
  io.answer(answerWith(kDhcpAck, leaseOptions(200000, 100000, 175000)));
  ASSERT_TRUE(stepUntil(kStateBound));
  client->step(); // renewal at T1: counted from there
  EXPECT_EQ(vym::text::getBe16(&io.sent.back().message[kOffSecs]), 0);
  client->step(); // rebinding 75000 s later
  EXPECT_EQ(vym::text::getBe16(&io.sent.back().message[kOffSecs]), 0xffff);
}

TEST_F(DhcpClientTest, ServerTextsThatCouldBreakFilesAreRefused) {
  setParam("dns_domain", "old.lan");
  setParam("sys_name", "oldname");
  struct Case {
    const char *name;
    Bytes options;
    std::string wantDomain;
    std::string wantName;
  } cases[] = {
      {"a line feed in the domain", opt(15, text("x.lan\nnameserver 6.6.6.6")), "old.lan", "oldname"},
      {"a domain longer than the parameter allows", opt(15, text(std::string(65, 'd'))), "old.lan",
       "oldname"},
      {"a line feed in the host name", opt(12, text("evil\nadmin_pwd = x")), "old.lan", "oldname"},
      {"a NUL-terminated name", opt(12, text(std::string("good\0", 5))), "old.lan", "good"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    io.answer(answerWith(kDhcpOffer, c.options));
    client->setState(kStateDiscover);
    client->step();
    client->step();
    EXPECT_EQ(param("dns_domain"), c.wantDomain);
    EXPECT_EQ(param("sys_name"), c.wantName);
  }
}

TEST_F(DhcpClientTest, RepliesForOthersAreSkippedWithinTheSameWait) {
  io.answer([](const Sent &last) { return reply(last.xid() + 1, kLeased, cat({opt(53, {2}), {255}})); });
  io.answer(answerWith(kDhcpOffer, {}));
  client->step();
  client->step();
  EXPECT_EQ(client->state(), kStateAckWait);
  // The second receive got what was left of the 500 ticks.
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{500, 499}));
}

TEST_F(DhcpClientTest, BootpOnlyAppliesTheFirstBootpReplyAndEnds) {
  setParam("ip_dhcp", "off");
  io.noAnswer();
  io.answer(answerWith(kDhcpOffer, {})); // a DHCP reply is no BOOTP answer
  io.answer([](const Sent &last) {
    return reply(last.xid(), ip(10, 77, 0, 120), cat({opt(1, word(ip(255, 255, 0, 0))), {255}}), kServer);
  });
  client->run();
  ASSERT_EQ(io.sent.size(), 1u);
  const DhcpMessage &m = io.sent[0].message;
  EXPECT_EQ(std::count(m.begin() + kDhcpFixedSize, m.end(), 0), static_cast<long>(kDhcpOptionsSize));
  EXPECT_EQ(host->applied[0], "address 10.77.0.120 bootp");
  EXPECT_EQ(host->applied[1], "netmask 255.255.0.0");
  EXPECT_EQ(param("ip_bootp_addr"), "10.77.0.120");
}

// Leases no box can use: the offer is passed over (no request), the same
// values in an ACK are declined; nothing is applied or saved either way.
TEST_F(DhcpClientTest, UnusableLeasesAreRefusedBeforeAnythingIsApplied) {
  const Bytes mask24 = opt(1, word(ip(255, 255, 255, 0)));
  struct Case {
    const char *name;
    uint32_t yiaddr;
    Bytes options;
  } cases[] = {
      {"loopback address", ip(127, 0, 0, 1), {}},
      {"limited broadcast address", ip(255, 255, 255, 255), {}},
      {"reserved address", ip(240, 1, 2, 3), {}},
      {"multicast address", ip(224, 0, 0, 5), {}},
      {"no address", 0, {}},
      {"link-local address", ip(169, 254, 9, 9), {}},
      {"subnet broadcast address", ip(10, 77, 0, 255), mask24},
      {"subnet network address", ip(10, 77, 0, 0), mask24},
      {"mask 0.0.0.0", kLeased, opt(1, word(0))},
      {"mask 255.255.255.255", kLeased, opt(1, word(0xffffffff))},
      {"mask with a hole", kLeased, opt(1, word(ip(255, 0, 255, 0)))},
      {"broadcast gateway", kLeased, cat({mask24, opt(3, word(ip(10, 77, 0, 255)))})},
      {"off-subnet gateway", kLeased, cat({mask24, opt(3, word(ip(10, 78, 0, 1)))})},
      {"gateway 0.0.0.0", kLeased, cat({mask24, opt(3, word(0))})},
      {"gateway is our address", kLeased, cat({mask24, opt(3, word(kLeased))})},
      {"lease time 0", kLeased, opt(51, word(0))},
  };
  const Bytes servers = cat({opt(6, word(ip(10, 77, 0, 53))), opt(42, word(ip(10, 77, 0, 123)))});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool inAck : {false, true}) {
      SCOPED_TRACE(inAck ? "in the ACK" : "in the offer");
      SetUp();
      setParam("ip_mask", "255.255.0.0");
      vym::params::resetModified(*table);
      Bytes bad = cat({c.options, servers});
      if (inAck) {
        io.answer(answerWith(kDhcpOffer, {}));
        io.answer(answerWith(kDhcpAck, bad, c.yiaddr));
      } else {
        io.answer(answerWith(kDhcpOffer, bad, c.yiaddr));
      }
      for (int i = 0; i < (inAck ? 3 : 2); ++i)
        client->step();
      EXPECT_NE(client->state(), kStateBound);
      EXPECT_TRUE(host->applied.empty());
      EXPECT_EQ(param("ip_bootp_addr"), "0.0.0.0");
      EXPECT_NE(param("dns_primary"), "10.77.0.53");
      EXPECT_NE(param("ntp_server"), "10.77.0.123");
      EXPECT_EQ(savedCommits, 0);
      std::vector<int> types;
      for (const Sent &sent : io.sent)
        types.push_back(sent.type());
      if (!inAck) {
        EXPECT_EQ(types, (std::vector<int>{kDhcpDiscover}));
        continue;
      }
      ASSERT_EQ(types, (std::vector<int>{kDhcpDiscover, kDhcpRequest, kDhcpDecline}));
      const DhcpMessage &decline = io.sent[2].message;
      EXPECT_TRUE(io.sent[2].broadcast);
      EXPECT_EQ(findOption(decline.data(), kDhcpMessageSize, kOptRequestedAddress).value, word(c.yiaddr));
      EXPECT_EQ(findOption(decline.data(), kDhcpMessageSize, kOptServerId).value, word(kServer));
      EXPECT_EQ(client->state(), kStateDiscover);
      EXPECT_EQ(io.plainWaits, (std::vector<int64_t>{DhcpClient::kDeclinePause}));
    }
  }
}

// An unusable offer does not end the wait: a good one that follows is taken.
TEST_F(DhcpClientTest, AGoodOfferAfterAnUnusableOneIsTaken) {
  io.answer(answerWith(kDhcpOffer, {}, ip(127, 0, 0, 1)));
  io.answer(answerWith(kDhcpOffer, {}));
  client->step();
  client->step();
  EXPECT_EQ(client->state(), kStateAckWait);
  EXPECT_EQ(findOption(io.sent.back().message.data(), kDhcpMessageSize, kOptRequestedAddress).value,
            word(kLeased));
}

TEST_F(DhcpClientTest, UnusableServerAddressesAreNotStored) {
  setParam("dns_primary", "10.1.1.53");
  setParam("ntp_server", "10.1.1.123");
  struct Case {
    const char *name;
    Bytes options;
    std::string wantPrimary;
    std::string wantSecondary;
    std::string wantNtp;
  } cases[] = {
      {"broadcast DNS server", opt(6, word(0xffffffff)), "10.1.1.53", "", "10.1.1.123"},
      {"loopback DNS server", opt(6, word(ip(127, 0, 0, 53))), "10.1.1.53", "", "10.1.1.123"},
      {"NTP server 0.0.0.0", opt(42, word(0)), "10.1.1.53", "", "10.1.1.123"},
      {"multicast NTP server", opt(42, word(ip(239, 1, 1, 1))), "10.1.1.53", "", "10.1.1.123"},
      {"unusable second DNS server", opt(6, cat({word(ip(10, 77, 0, 53)), word(ip(224, 0, 0, 1))})),
       "10.77.0.53", "0.0.0.0", "10.1.1.123"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string secondaryBefore = param("dns_secondary");
    io.answer(answerWith(kDhcpOffer, c.options));
    io.answer(answerWith(kDhcpAck, c.options));
    client->setState(kStateDiscover);
    ASSERT_TRUE(stepUntil(kStateBound));
    EXPECT_EQ(param("dns_primary"), c.wantPrimary);
    EXPECT_EQ(param("dns_secondary"), c.wantSecondary.empty() ? secondaryBefore : c.wantSecondary);
    EXPECT_EQ(param("ntp_server"), c.wantNtp);
  }
}

TEST_F(DhcpClientTest, AnUnusableBootpReplyIsNotApplied) {
  setParam("ip_dhcp", "off");
  io.answer([](const Sent &last) { return reply(last.xid(), ip(127, 0, 0, 1), {255}, kServer); });
  io.answer([](const Sent &last) {
    return reply(last.xid(), ip(10, 77, 0, 120), cat({opt(1, word(ip(255, 255, 0, 0))), {255}}), kServer);
  });
  client->run();
  ASSERT_FALSE(host->applied.empty());
  EXPECT_EQ(host->applied[0], "address 10.77.0.120 bootp");
}

// Unanswered discovery waits twice as long each time up to 64 s; a lease
// starts the count again.
TEST_F(DhcpClientTest, UnansweredRequestsBackOff) {
  for (int i = 0; i < 7; ++i) {
    client->setState(kStateDiscover);
    client->step();
    client->step();
    EXPECT_EQ(client->state(), kStateStopped);
  }
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{500, 1000, 2000, 4000, 6400, 6400, 6400}));
  io.replyWaits.clear();
  client->setState(kStateDiscover);
  io.answer(answerWith(kDhcpOffer, {}));
  io.noAnswer(); // no ACK either
  client->step();
  client->step();
  client->step();
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{6400, 6400}));
  bind();
  io.replyWaits.clear();
  client->setState(kStateDiscover);
  client->step();
  client->step();
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{500}));
}

// Each reply wait of a broadcast request is spread by up to a second either
// way (RFC 2131 4.1), whatever the random source says.
TEST_F(DhcpClientTest, RetransmissionWaitsAreSpreadByUpToASecond) {
  struct Case {
    int64_t spread;
    std::vector<int64_t> waits;
  } cases[] = {
      {100, {600, 1100, 2100}},  {-100, {400, 900, 1900}},  {37, {537, 1037, 2037}},
      {5000, {600, 1100, 2100}}, {-5000, {400, 900, 1900}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spread);
    SetUp();
    io.spread = c.spread;
    for (int i = 0; i < 3; ++i) {
      client->setState(kStateDiscover);
      client->step();
      client->step();
    }
    EXPECT_EQ(io.replyWaits, c.waits);
    ASSERT_FALSE(io.randomRanges.empty());
    for (const auto &range : io.randomRanges)
      EXPECT_EQ(range, (std::pair<int64_t, int64_t>{-100, 100}));
  }
  // The reboot request and the request for an offer are spread too.
  SetUp();
  io.spread = -100;
  setParam("ip_bootp_addr", "10.77.0.100");
  client->setState(kStateReboot);
  client->step();
  client->step();
  client->setState(kStateDiscover);
  io.answer(answerWith(kDhcpOffer, {}));
  io.noAnswer();
  client->step();
  client->step();
  client->step();
  EXPECT_EQ(io.replyWaits, (std::vector<int64_t>{400, 400, 400}));
}

// Each broadcast request marks the time after which a server may check the
// address it is about to offer with an echo of its own.
TEST_F(DhcpClientTest, BroadcastRequestsMarkTheirTime) {
  client->setState(kStateDiscover);
  client->step();
  EXPECT_EQ(dhcpRequestTick.load(), 1000);
  io.now_ = 4321;
  io.answer(answerWith(kDhcpOffer, fullOptions()));
  client->step();
  EXPECT_EQ(client->state(), kStateAckWait);
  EXPECT_EQ(dhcpRequestTick.load(), 4322); // the request sent for the offer
}

// Renewal time = rebinding time = lease and a server slower than 10 ms: the
// lease is renewed each time, never dropped, and the parameter file is not
// rewritten while nothing changes.
TEST_F(DhcpClientTest, ASlowServerWithEqualTimesKeepsTheLeaseWithoutSaving) {
  auto optionsWithDns = [](uint32_t dns) {
    return cat({leaseOptions(10, 10, 10), opt(1, word(ip(255, 255, 255, 0))), opt(3, word(kServer)),
                opt(6, word(dns)), opt(42, word(kServer))});
  };
  Bytes options = optionsWithDns(kServer);
  io.answer(answerWith(kDhcpOffer, options));
  io.answer(answerWith(kDhcpAck, options));
  ASSERT_TRUE(stepUntil(kStateBound));
  EXPECT_GE(savedCommits, 1);
  savedCommits = 0;
  host->applied.clear();
  io.answerDelay = 20;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    io.answer(answerWith(kDhcpAck, options));
    client->step(); // T1: the renewal goes out
    client->step(); // its ACK
    EXPECT_EQ(client->state(), kStateBound);
  }
  EXPECT_EQ(std::count(host->applied.begin(), host->applied.end(), "link-local"), 0);
  EXPECT_EQ(savedCommits, 0);
  // A changed value is saved once.
  io.answer(answerWith(kDhcpAck, optionsWithDns(ip(10, 77, 0, 54))));
  client->step();
  client->step();
  EXPECT_EQ(savedCommits, 1);
}

TEST_F(DhcpClientTest, AnAddressChangedByHandEndsTheRenewal) {
  bind();
  setParam("ip_addr", "10.77.0.50");
  host->applied.clear();
  client->step(); // the renewal goes out
  io.answer(answerWith(kDhcpAck, fullOptions()));
  client->step();
  EXPECT_EQ(client->state(), kStateStopped);
  EXPECT_TRUE(host->applied.empty());
  EXPECT_EQ(param("ip_addr"), "10.77.0.50");
}

TEST_F(DhcpClientTest, ALeaseWithoutARouterKeepsTheStoredGateway) {
  setParam("ip_gate", "10.77.0.254");
  io.answer(answerWith(kDhcpOffer, {}));
  io.answer(answerWith(kDhcpAck, opt(1, word(ip(255, 255, 255, 0)))));
  ASSERT_TRUE(stepUntil(kStateBound));
  EXPECT_EQ(host->applied.back(), "gateway 10.77.0.254");
}

TEST_F(DhcpClientTest, EachDiscoveryCountsItsSecondsFromZero) {
  io.now_ += 5000; // 50 s after the client was made
  client->step();
  ASSERT_EQ(io.sent.size(), 1u);
  EXPECT_EQ(vym::text::getBe16(&io.sent[0].message[kOffSecs]), 0);
}

// A reply naming no server forgets the one before: the request that follows
// names none, and a renewal is not sent to a stale server.
TEST_F(DhcpClientTest, AReplyWithoutAServerClearsTheOldOne) {
  dhcpServer.store(ip(10, 1, 1, 1));
  io.answer([](const Sent &last) { return reply(last.xid(), kLeased, cat({opt(53, {kDhcpOffer}), {255}})); });
  client->step();
  client->step();
  EXPECT_EQ(dhcpServer.load(), 0u);
  ASSERT_EQ(io.sent.size(), 2u);
  EXPECT_FALSE(findOption(io.sent[1].message.data(), kDhcpMessageSize, kOptServerId).found);
}

} // namespace
