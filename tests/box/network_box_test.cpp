// The daemon's network start in the simulated box, against peers in "lan":
// the static address and gateway, a zero-conf address, where the address came
// from, the gratuitous ARP on the wire, a cable pull seen by the supervisor,
// the Wi-Fi product on wlan0, an IPv6 client behind the gateway, and the
// choice of the medium on a Wi-Fi product. Fixtures are copies of the product
// fixtures with the few settings a case needs.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <iostream>
#include <memory>
#include <ostream>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kWaitMs = 15000;

int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class NetworkBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  bool start(const FixtureCopy &fixture) {
    EXPECT_EQ(fixture.error(), "");
    BoxOptions options;
    options.fixture = fixture.path();
    bool started = box.start(options);
    EXPECT_TRUE(started) << box.startOutput();
    return started;
  }
  // The medium the banner names, "" without a banner.
  std::string banner() {
    auto found = box.waitForStderr(kBanner, kBannerMs);
    EXPECT_TRUE(found.has_value()) << "no start banner";
    return found ? (*found)[1] : std::string();
  }
  std::string inBox(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.boxNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30).output;
  }
  CommandResult inLan(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30);
  }
  std::string control(const std::vector<std::string> &words) { return box.control(words); }

  // The simulated PHYs' reads of the link register of one PHY: their times,
  // and whether they saw the link.
  struct LinkRead {
    int64_t ms;
    bool link;
  };
  std::vector<LinkRead> linkReads(int phy) {
    std::vector<LinkRead> reads;
    std::string log = control({"phy-log"});
    std::regex entry("(\\d+) (\\d+) 17 (0x[0-9a-f]+|fail)");
    for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it) {
      if (std::stoi((*it)[2]) != phy)
        continue;
      std::string value = (*it)[3];
      reads.push_back(
          {std::stoll((*it)[1]), value != "fail" && (std::stoul(value, nullptr, 16) & 0x400) != 0});
    }
    return reads;
  }

  Box box;
};

TEST_F(NetworkBox, TheStaticAddressAndGatewayAreSet) {
  FixtureCopy fixture("plain");
  fixture.setParams({{"ip_gate", "192.0.2.1"}});
  ASSERT_TRUE(start(fixture));
  EXPECT_EQ(banner(), "eth0");
  ASSERT_TRUE(box.waitForStderr(
      std::regex("### Non Zeronf IP:192\\.0\\.2\\.10 setup default Gate:192\\.0\\.2\\.1 ###"), kWaitMs));
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet 192.0.2.10/24"), std::string::npos);
  EXPECT_NE(inBox({"ip", "route"}).find("default via 192.0.2.1 dev eth0"), std::string::npos)
      << inBox({"ip", "route"});
  EXPECT_EQ(inLan({"ping", "-c", "1", "-W", "3", "192.0.2.10"}).status, 0);
  // No name server set: the gateway serves as the fallback.
  std::string resolv = readTextFile(box.root() + "/etc/resolv.conf");
  EXPECT_NE(resolv.find("nameserver 192.0.2.1\n"), std::string::npos) << resolv;
  EXPECT_EQ(inBox({"cat", "/proc/sys/net/ipv4/conf/all/arp_ignore"}), "1\n");
}

TEST_F(NetworkBox, WithoutAnAddressTheBoxTakesAZeroConfOne) {
  FixtureCopy fixture("plain");
  fixture.setParams({{"ip_addr", ""}, {"ip_auto", "off"}});
  ASSERT_TRUE(start(fixture));
  auto zeroConf = box.waitForStderr(
      std::regex("### ZeroConf IP:(169\\.254\\.\\d+\\.\\d+) setup linklocal configuration ###"), kBannerMs);
  ASSERT_TRUE(zeroConf.has_value());
  std::string address = (*zeroConf)[1];
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet " + address + "/16"),
            std::string::npos)
      << inBox({"ip", "-4", "addr"});
  EXPECT_NE(inBox({"ip", "route"}).find("default dev eth0"), std::string::npos) << inBox({"ip", "route"});
  // Reachable from a peer on the link-local network.
  ASSERT_EQ(inLan({"ip", "addr", "add", "169.254.200.1/16", "dev", "box-eth0"}).status, 0);
  EXPECT_EQ(inLan({"ping", "-c", "1", "-W", "3", address}).status, 0);
}

TEST_F(NetworkBox, TheGratuitousArpGoesOnTheWireAtStart) {
  // The cable starts pulled: the daemon of a cable product waits for its link
  // before the address is set, while the peer's capture starts.
  FixtureCopy fixture("plain");
  fixture.write("sim/phy", "4 down\n");
  ASSERT_TRUE(start(fixture));
  std::string out = box.runDir() + "/arp.out";
  std::string err = box.runDir() + "/arp.err";
  pid_t capture = spawnBackground(
      {"sh", "-c",
       "exec ip netns exec \"$0\" tshark -l -i box-eth0 -c 1 -f 'arp and arp[6:2] == 2' -T fields -e "
       "arp.opcode "
       "-e arp.src.hw_mac -e arp.src.proto_ipv4 -e arp.dst.hw_mac -e arp.dst.proto_ipv4 >\"$1\" 2>\"$2\"",
       box.lanNamespace(), out, err});
  ASSERT_GT(capture, 0);
  ASSERT_TRUE(
      box.waitFor([&] { return readTextFile(err).find("Capture started") != std::string::npos; }, 30000))
      << readTextFile(err);
  // Still waiting for the link: no banner, no address yet.
  EXPECT_EQ(box.daemonStderr().find("Master running"), std::string::npos);
  EXPECT_EQ(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("192.0.2.10"), std::string::npos);
  EXPECT_EQ(control({"phy-link", "4", "carrier"}), "ok");
  EXPECT_EQ(banner(), "eth0");
  EXPECT_TRUE(box.waitFor([&] { return readTextFile(out).find('\n') != std::string::npos; }, kWaitMs))
      << readTextFile(err);
  kill(capture, SIGTERM);
  waitpid(capture, nullptr, 0);
  EXPECT_EQ(readTextFile(out), "2\t00:00:5e:00:53:01\t192.0.2.10\tff:ff:ff:ff:ff:ff\t192.0.2.10\n");
}

TEST_F(NetworkBox, ACablePullIsSeenWithinTwoSupervisorRounds) {
  // The two-PHY product with the link beep on: once a second while the link
  // is incomplete, the beeper sounds; the first beep marks the change. The
  // beeper is output 0, which also powers USB port 1: its tone shows as the
  // output switched off again 100 ms later.
  FixtureCopy fixture("twophy");
  fixture.setParams({{"beepLnk", "on"}});
  ASSERT_TRUE(start(fixture));
  EXPECT_EQ(banner(), "eth0");
  // The supervisor reads the link once a round; wait for two rounds with link.
  ASSERT_TRUE(box.waitFor([&] { return linkReads(4).size() >= 3; }, kWaitMs));
  EXPECT_EQ(control({"gpio-log"}).find("0x40040ac3 0x00000001"), std::string::npos) << "no beep while linked";

  // The cable goes while the command runs: a read before it returned may still
  // see the link, a read after it never does.
  int64_t pulled = monotonicMs();
  ASSERT_EQ(inLan({"ip", "link", "set", "box-eth0", "down"}).status, 0);
  int64_t gone = monotonicMs();
  std::regex beepOff("(\\d+) 0x40040ac3 0x00000001 =0");
  int64_t beepMs = -1;
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string log = control({"gpio-log"});
        for (std::sregex_iterator it(log.begin(), log.end(), beepOff), end; it != end; ++it) {
          int64_t ms = std::stoll((*it)[1]);
          if (ms >= pulled) {
            beepMs = ms - 100; // the tone began 100 ms before
            return true;
          }
        }
        return false;
      },
      kWaitMs));
  // The supervisor acted on the first or second read that saw no link.
  int rounds = 0;
  for (const LinkRead &r : linkReads(4))
    if (r.ms >= pulled && r.ms <= beepMs) {
      if (!r.link)
        ++rounds;
      if (r.ms > gone) {
        EXPECT_FALSE(r.link) << "read at " << r.ms << " ms, cable gone at " << gone << " ms";
      }
    }
  EXPECT_GE(rounds, 1);
  EXPECT_LE(rounds, 2);

  // Plugged in again, the beeping stops.
  ASSERT_EQ(inLan({"ip", "link", "set", "box-eth0", "up"}).status, 0);
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::vector<LinkRead> reads = linkReads(4);
        return reads.size() >= 2 && reads.back().link && reads[reads.size() - 2].link;
      },
      kWaitMs));
  int64_t linked = linkReads(4).back().ms;
  std::string log = control({"gpio-log"});
  for (std::sregex_iterator it(log.begin(), log.end(), beepOff), end; it != end; ++it)
    EXPECT_LT(std::stoll((*it)[1]), linked + 200); // at most a tone that had begun
}

TEST_F(NetworkBox, TheWifiProductIsReachedThroughWlan0) {
  // Product 357 always runs on Wi-Fi: the fixture's address goes on wlan0,
  // whose peer in lan stands for the air.
  FixtureCopy fixture("wifi");
  ASSERT_TRUE(start(fixture));
  auto banner =
      box.waitForStderr(std::regex("#### vym Master running on (\\S+) ip:(\\S+)/(\\S+) "), kBannerMs);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ((*banner)[1], "wlan0");
  EXPECT_EQ((*banner)[2], "192.0.2.10");
  EXPECT_EQ((*banner)[3], "255.255.255.0");
  ASSERT_TRUE(box.waitFor(
      [&] {
        return inBox({"ip", "-4", "addr", "show", "dev", "wlan0"}).find("inet 192.0.2.10/24") !=
               std::string::npos;
      },
      kWaitMs))
      << inBox({"ip", "-4", "addr"});
  EXPECT_EQ(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet "), std::string::npos);
  EXPECT_EQ(inLan({"ping", "-c", "1", "-W", "3", "192.0.2.10"}).status, 0);
  // Out of the air's reach, the box is out of reach too: the answer came
  // over wlan0, not over the cable.
  ASSERT_EQ(inLan({"ip", "link", "set", "box-wlan0", "down"}).status, 0);
  EXPECT_NE(inLan({"ping", "-c", "1", "-W", "1", "192.0.2.10"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "box-wlan0", "up"}).status, 0);

  // The orderly stop takes the address off wlan0 again; no interface request
  // failed on the way.
  ASSERT_TRUE(box.signalDaemon(SIGTERM));
  EXPECT_EQ(box.waitForExit(kStopMs), std::optional<int>(0));
  EXPECT_EQ(inBox({"ip", "-4", "addr", "show", "dev", "wlan0"}).find("192.0.2.10"), std::string::npos);
  std::string log = box.daemonStderr();
  EXPECT_FALSE(std::regex_search(log, std::regex("ioctl\\(|bind:|Bad file descriptor|No such device")))
      << log;
}

TEST_F(NetworkBox, AnIpv6ClientBehindTheGatewayGetsItsAnswer) {
  FixtureCopy fixture("plain");
  fixture.setParams({{"ipv6", "on"},
                     {"ipv6_auto", "off"},
                     {"ipv6_addr", "2001:db8::10"},
                     {"ipv6_plen", "64"},
                     {"ipv6_gate", "2001:db8::1"}});
  // lan is the router 2001:db8::1 on the box's link; the client sits on a
  // second network, 2001:db8:2::/64, behind it. No router advertisements.
  ASSERT_TRUE(start(fixture));
  ASSERT_EQ(inLan({"ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "box-eth0", "nodad"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "add", "client0", "type", "veth", "peer", "name", "client0-net"}).status, 0);
  ASSERT_EQ(inLan({"ip", "-6", "addr", "add", "2001:db8:2::5/64", "dev", "client0", "nodad"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "client0-net", "up"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "client0", "up"}).status, 0);
  EXPECT_EQ(banner(), "eth0");
  // The box's address is usable once duplicate address detection is over;
  // the answer leaves through the default route, which start-up adds after
  // the address.
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string addr = inBox({"ip", "-6", "addr", "show", "dev", "eth0"});
        return addr.find("2001:db8::10/64") != std::string::npos &&
               addr.find("tentative") == std::string::npos &&
               inBox({"ip", "-6", "route", "show", "default"}).find("via 2001:db8::1 ") != std::string::npos;
      },
      kWaitMs))
      << inBox({"ip", "-6", "addr"}) << inBox({"ip", "-6", "route"});
  CommandResult fromClient =
      inLan({"ping", "-6", "-c", "1", "-W", "3", "-I", "2001:db8:2::5", "2001:db8::10"});
  EXPECT_EQ(fromClient.status, 0) << fromClient.output << inBox({"ip", "-6", "route"});
}

// Where the address came from, once start-up applied it: the parameter file's
// own address, one whose origin the file keeps, or a zero-conf one.
struct OriginCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> params; // name, value ("" removes it)
  const char *setBy;
};

void PrintTo(const OriginCase &c, std::ostream *os) {
  *os << c.name;
}

class AddressOrigin : public NetworkBox, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(AddressOrigin, IpSetbyNamesWhereTheAddressCameFrom) {
  FixtureCopy fixture("plain");
  fixture.setParams(GetParam().params);
  ASSERT_TRUE(start(fixture));
  // ip_setby is set before the address reaches eth0.
  ASSERT_TRUE(box.waitFor(
      [&] {
        return inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet ") != std::string::npos;
      },
      kBannerMs));
  EXPECT_EQ(control({"param", "ip_setby"}), std::string("ip_setby=") + GetParam().setBy);
}

INSTANTIATE_TEST_SUITE_P(
    Start, AddressOrigin,
    ::testing::Values(OriginCase{"FileAddress", {}, "pfile"},
                      OriginCase{"FileAddressOfALease", {{"ip_dhcp", "on"}, {"ip_setby", "dhcp"}}, "dhcp"},
                      OriginCase{"NoAddress", {{"ip_addr", ""}, {"ip_auto", "off"}}, "zconf"}),
    [](const ::testing::TestParamInfo<OriginCase> &info) { return std::string(info.param.name); });

// A Wi-Fi product (not the one that always runs on Wi-Fi) with `wifi` on.
class WifiMedium : public NetworkBox {
protected:
  void prepare(FixtureCopy &fixture) {
    fixture.setKey("conf.d/product_params", "product_id", "product_id=346");
    fixture.setKey("conf.d/product_params", "usbtable_product_id", "usbtable_product_id=346");
    fixture.write("sim/phy", "4 down\n");
  }
};

TEST_F(WifiMedium, ACableFoundWithinTheFourTestsWins) {
  FixtureCopy fixture("wifi");
  prepare(fixture);
  // The cable is there, but the first test cannot read the link: the second
  // finds it, well before the fourth, however slowly the box runs.
  fixture.write("sim/phy", "4 carrier\nfail 1\n");
  ASSERT_TRUE(start(fixture));
  EXPECT_EQ(banner(), "eth0");
  // The supervisor's rounds read the link too, once a second from now on.
  std::vector<LinkRead> reads = linkReads(4);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_FALSE(reads[0].link);
  EXPECT_TRUE(reads[1].link);
  ASSERT_TRUE(box.signalDaemon(SIGTERM));
  EXPECT_EQ(box.waitForExit(kStopMs), std::optional<int>(0));
}

TEST_F(WifiMedium, WithoutCableAfterFourTestsWifiIsTheMedium) {
  FixtureCopy fixture("wifi");
  prepare(fixture);
  ASSERT_TRUE(start(fixture));
  EXPECT_EQ(banner(), "wlan0");
  std::vector<LinkRead> reads = linkReads(4);
  ASSERT_GE(reads.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(reads[i].link);
    if (i > 0) {
      EXPECT_GE(reads[i].ms - reads[i - 1].ms, 950) << "tests one second apart";
    }
  }
  ASSERT_TRUE(box.signalDaemon(SIGTERM));
  EXPECT_EQ(box.waitForExit(kStopMs), std::optional<int>(0));
}

// Once the medium is chosen, the supervisor compares the cable's link with
// the choice once a second; a cable plugged in on Wi-Fi, or pulled on the
// cable, stops the daemon (exit status 0) so that the next start chooses again.
struct MediumChangeCase {
  const char *name;
  const char *linkAtStart; // the fixture's "/sim/phy"
  const char *medium;      // the medium start-up chooses
  const char *change;      // phy-link 4 <change>
};
void PrintTo(const MediumChangeCase &c, std::ostream *os) {
  *os << c.name;
}

class MediumChange : public WifiMedium, public ::testing::WithParamInterface<MediumChangeCase> {};

TEST_P(MediumChange, StopsTheDaemon) {
  const MediumChangeCase &c = GetParam();
  FixtureCopy fixture("wifi");
  prepare(fixture);
  fixture.write("sim/phy", c.linkAtStart);
  ASSERT_TRUE(start(fixture));
  ASSERT_EQ(banner(), c.medium);
  // Two supervisor rounds that see the link as the choice left it: no stop.
  size_t chosen = linkReads(4).size();
  ASSERT_TRUE(box.waitFor([&] { return linkReads(4).size() >= chosen + 2; }, kWaitMs));
  EXPECT_FALSE(box.exitStatus().has_value()) << "stopped while the medium was unchanged";
  EXPECT_EQ(control({"phy-link", "4", c.change}), "ok");
  EXPECT_EQ(box.waitForExit(kStopMs), std::optional<int>(0)) << "the daemon did not stop";
}

INSTANTIATE_TEST_SUITE_P(
    Cable, MediumChange,
    ::testing::Values(MediumChangeCase{"PluggedInOnWifi", "4 down\n", "wlan0", "carrier"},
                      MediumChangeCase{"PulledOnTheCable", "4 carrier\n", "eth0", "down"}),
    [](const ::testing::TestParamInfo<MediumChangeCase> &info) { return info.param.name; });

} // namespace
