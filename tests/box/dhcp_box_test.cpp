// The DHCP/BOOTP client and the address by ping in the simulated box, with
// dnsmasq as the server in "lan": a lease with its address, netmask, gateway
// and name servers on eth0 and in the resolver file, its renewal, a refusal,
// a server that is gone, BOOTP, and a ping that gives a link-local box its
// address. tshark in "lan" decodes what the box sends.
#include <ctype.h>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kLeaseMs = 30000;
// How long a peer in "lan" (tshark, dnsmasq) may take to come up on a busy
// machine: the bound of a wait for its start, which ends with it.
constexpr int kPeerStartMs = 120000;

// The value of one parameter in a parameter file's text ("" when absent).
std::string fileParam(const std::string &text, const std::string &name) {
  std::smatch m;
  std::regex line("(^|\\n) *" + name + " = ([^\\n]*)");
  return std::regex_search(text, m, line) ? m[2].str() : std::string();
}

class DhcpBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail() << "\ndnsmasq:\n" << serverLog();
    stopServer();
    box.stop();
  }

  // Starts a box from the "plain" fixture with these parameter lines
  // replaced; an empty value removes the line. With the cable pulled the
  // daemon's start waits for the link (linkUp()) before the address is set
  // and the client starts.
  bool start(const std::vector<std::pair<std::string, std::string>> &params, bool cablePulled = false) {
    fixture.setParams(params);
    if (cablePulled)
      fixture.write("sim/phy", "4 down\n");
    EXPECT_EQ(fixture.error(), "");
    BoxOptions options;
    options.fixture = fixture.path();
    bool started = box.start(options);
    EXPECT_TRUE(started) << box.startOutput();
    return started;
  }

  // dnsmasq on box-eth0 (192.0.2.1): no DNS, T1 4 s and T2 6 s within its
  // shortest lease of 2 minutes.
  void startServer(const std::string &range, const std::vector<std::string> &extra = {}, int t2 = 6) {
    ++serverRuns;
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     box.lanNamespace(),
                                     "dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--port=0",
                                     "--bind-interfaces",
                                     "--interface=box-eth0",
                                     "--dhcp-range=" + range + ",255.255.255.0,2m",
                                     "--dhcp-option=option:router,192.0.2.1",
                                     "--dhcp-option=option:dns-server,192.0.2.1,192.0.2.2",
                                     "--dhcp-option=option:domain-name,test.lan",
                                     "--dhcp-option=option:ntp-server,192.0.2.1",
                                     "--dhcp-option=option:T1,4",
                                     "--dhcp-option=option:T2," + std::to_string(t2),
                                     "--dhcp-authoritative",
                                     "--dhcp-leasefile=" + box.runDir() + "/leases",
                                     "--pid-file=",
                                     "--user=root",
                                     "--log-dhcp",
                                     "--log-facility=" + serverLogPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server = spawnBackground(argv);
    ASSERT_GT(server, 0);
    ASSERT_TRUE(box.waitFor([&] { return serverLog().find("DHCP, sockets bound") != std::string::npos; },
                            kPeerStartMs))
        << serverLog();
  }
  void linkUp() { ASSERT_EQ(box.control({"phy-link", "4", "carrier"}), "ok"); }
  void stopServer() {
    if (server <= 0)
      return;
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    server = -1;
  }
  // The log of the server started last.
  std::string serverLogPath() { return box.runDir() + "/dnsmasq-" + std::to_string(serverRuns) + ".log"; }
  std::string serverLog() { return box.runDir().empty() ? "" : readTextFile(serverLogPath()); }

  std::string params() { return readTextFile(box.root() + "/etc/params.dat"); }
  std::string param(const std::string &name) { return fileParam(params(), name); }
  bool waitForParam(const std::string &name, const std::string &value, int ms = kLeaseMs) {
    return box.waitFor([&] { return param(name) == value; }, ms);
  }
  CommandResult inNs(const std::string &ns, const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  std::string eth0() { return inNs(box.boxNamespace(), {"ip", "-4", "addr", "show", "dev", "eth0"}).output; }
  std::string routes() { return inNs(box.boxNamespace(), {"ip", "-4", "route"}).output; }
  bool waitForEth0(const std::string &inet, int ms = kLeaseMs) {
    return box.waitFor([&] { return eth0().find("inet " + inet) != std::string::npos; }, ms);
  }

  FixtureCopy fixture{"plain"};
  Box box;
  pid_t server = -1;
  int serverRuns = 0;
};

TEST_F(DhcpBox, ALeaseIsAppliedAndRenewedAndItsFramesDecodeCleanly) {
  // The cable is plugged once the capture and the server run: the client's
  // first discover finds both, however slowly they came up.
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_dhcp", "on"}, {"ip_gate", ""}}, true));
  // The box's broadcasts to the server port.
  std::string capture = box.runDir() + "/dhcp.txt";
  pid_t tshark = spawnBackground({"sh", "-c",
                                  "exec ip netns exec \"$0\" tshark -l -i box-eth0 -c 2 -f 'udp dst port 67' "
                                  "-o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -V > \"$1\" 2>&1",
                                  box.lanNamespace(), capture});
  ASSERT_GT(tshark, 0);
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(capture).find("Capture started") != std::string::npos; },
                          kPeerStartMs));
  startServer("192.0.2.100,192.0.2.150");
  linkUp();

  ASSERT_TRUE(waitForParam("ip_setby", "dhcp")) << params();
  std::string address = param("ip_addr");
  EXPECT_TRUE(std::regex_match(address, std::regex("192\\.0\\.2\\.1[0-5][0-9]"))) << address;
  EXPECT_TRUE(waitForEth0(address + "/24", 5000)) << eth0();
  EXPECT_NE(routes().find("default via 192.0.2.1 dev eth0"), std::string::npos) << routes();
  EXPECT_EQ(param("ip_bootp_addr"), address);
  EXPECT_EQ(param("dns_primary"), "192.0.2.1");
  EXPECT_EQ(param("dns_secondary"), "192.0.2.2");
  EXPECT_EQ(param("dns_domain"), "test.lan");
  EXPECT_EQ(param("ntp_server"), "192.0.2.1");
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string resolv = readTextFile(box.root() + "/etc/resolv.conf");
        return std::regex_search(resolv, std::regex("search +test\\.lan\\n")) &&
               resolv.find("nameserver 192.0.2.1\n") != std::string::npos &&
               resolv.find("nameserver 192.0.2.2\n") != std::string::npos;
      },
      10000))
      << readTextFile(box.root() + "/etc/resolv.conf");

  // Renewed at T1 (4 s): the server acknowledges the lease again and again.
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string log = serverLog();
        size_t acks = 0;
        for (size_t at = log.find("DHCPACK"); at != std::string::npos; at = log.find("DHCPACK", at + 1))
          ++acks;
        return acks >= 3;
      },
      15000))
      << serverLog();

  int status = 0;
  ASSERT_EQ(waitpid(tshark, &status, 0), tshark);
  std::string decoded = readTextFile(capture);
  EXPECT_NE(decoded.find("Dynamic Host Configuration Protocol (Discover)"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Total Length: 576"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Option: (12) Host Name"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Checksum Status: Good"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("Bad"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
}

TEST_F(DhcpBox, ARefusedRenewalDropsTheLeaseAndDiscoveryFindsTheNewServer) {
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_dhcp", "on"}}, true));
  startServer("192.0.2.100,192.0.2.150");
  linkUp();
  ASSERT_TRUE(waitForParam("ip_setby", "dhcp")) << params();
  // Another authoritative server whose range does not hold the lease.
  stopServer();
  unlink((box.runDir() + "/leases").c_str());
  startServer("192.0.2.200,192.0.2.210");
  auto reset =
      box.waitForStderr(std::regex("### DHCP RESET ZeroConf IP:(169\\.254\\.\\d+\\.\\d+) "), kLeaseMs);
  ASSERT_TRUE(reset.has_value());
  EXPECT_NE(serverLog().find("DHCPNAK"), std::string::npos) << serverLog();
  ASSERT_TRUE(box.waitFor([&] { return param("ip_addr").rfind("192.0.2.2", 0) == 0; }, kLeaseMs)) << params();
  EXPECT_EQ(param("ip_setby"), "dhcp");
  EXPECT_TRUE(waitForEth0(param("ip_addr") + "/24", 5000)) << eth0();
}

TEST_F(DhcpBox, AServerBackBeforeT2RebindsTheLease) {
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_dhcp", "on"}}, true));
  // The box's requests to the server's own address (renewals), with their
  // times; the capture runs before the first lease, so it sees every one.
  std::string capture = box.runDir() + "/renewals.txt";
  pid_t tshark =
      spawnBackground({"sh", "-c",
                       "exec ip netns exec \"$0\" tshark -l -i box-eth0 -f 'dst host 192.0.2.1 and udp "
                       "dst port 67' -T fields -e frame.time_epoch > \"$1\" 2>&1",
                       box.lanNamespace(), capture});
  ASSERT_GT(tshark, 0);
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(capture).find("Capture started") != std::string::npos; },
                          kPeerStartMs));
  startServer("192.0.2.100,192.0.2.150", {}, 12);
  linkUp();
  ASSERT_TRUE(waitForParam("ip_setby", "dhcp")) << params();
  std::string address = param("ip_addr");
  // The renewals sent after `since` (seconds of the wall clock).
  auto renewalsAfter = [&](double since) {
    std::istringstream lines(readTextFile(capture));
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line))
      if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && std::stod(line) > since)
        ++n;
    return n;
  };
  // Gone for a renewal at T1 (4 s), back before T2 (12 s). It goes right
  // after it answered a renewal, so that the next one comes after it went.
  auto acks = [&] {
    std::string log = serverLog();
    size_t n = 0;
    for (size_t at = log.find("DHCPACK("); at != std::string::npos; at = log.find("DHCPACK(", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(box.waitFor([&] { return acks() >= 2; }, 15000)) << serverLog();
  stopServer();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  double stopped = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  ASSERT_TRUE(box.waitFor([&] { return renewalsAfter(stopped) > 0; }, 15000)) << readTextFile(capture);
  startServer("192.0.2.100,192.0.2.150", {}, 12);
  ASSERT_TRUE(box.waitFor(
      [&] { return serverLog().find("DHCPACK(box-eth0) " + address) != std::string::npos; }, kLeaseMs))
      << serverLog();
  kill(tshark, SIGTERM);
  waitpid(tshark, nullptr, 0);
  // The rebinding request is a broadcast, and the lease stays.
  EXPECT_NE(serverLog().find("broadcast response"), std::string::npos) << serverLog();
  EXPECT_EQ(box.daemonStderr().find("DHCP RESET"), std::string::npos);
  EXPECT_EQ(param("ip_addr"), address);
}

TEST_F(DhcpBox, AStoredLeaseWithoutAServerFallsBackToLinkLocal) {
  ASSERT_TRUE(start({{"ip_addr", "192.0.2.120"},
                     {"ip_setby", "dhcp"},
                     {"ip_bootp_addr", "192.0.2.120"},
                     {"ip_dhcp", "on"}}));
  auto reset = box.waitForStderr(std::regex("### DHCP RESET ZeroConf IP:(169\\.254\\.\\d+\\.\\d+) "), 20000);
  ASSERT_TRUE(reset.has_value());
  std::string address = (*reset)[1];
  EXPECT_TRUE(waitForEth0(address + "/16", 5000)) << eth0();
  EXPECT_TRUE(waitForParam("ip_setby", "zconf", 5000)) << params();
  EXPECT_EQ(param("ip_addr"), address);
  EXPECT_EQ(param("ip_bootp_addr"), "0.0.0.0");
}

TEST_F(DhcpBox, AStoredLeaseIsAskedForAgainAndKept) {
  ASSERT_TRUE(start(
      {{"ip_addr", "192.0.2.120"}, {"ip_setby", "dhcp"}, {"ip_bootp_addr", "192.0.2.120"}, {"ip_dhcp", "on"}},
      true));
  startServer("192.0.2.100,192.0.2.150");
  linkUp();
  ASSERT_TRUE(box.waitFor(
      [&] { return serverLog().find("DHCPACK(box-eth0) 192.0.2.120") != std::string::npos; }, kLeaseMs))
      << serverLog();
  // The first request asked for the stored address: no discovery was needed.
  EXPECT_EQ(serverLog().find("DHCPDISCOVER"), std::string::npos) << serverLog();
  EXPECT_EQ(param("ip_addr"), "192.0.2.120");
  EXPECT_EQ(param("ip_setby"), "dhcp");
  EXPECT_TRUE(waitForEth0("192.0.2.120/24", 5000)) << eth0();
}

TEST_F(DhcpBox, BootpAloneTakesTheBootpServersAddress) {
  // The first BOOTP request goes out at once, the next one two minutes later:
  // the server is there before the client starts.
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_dhcp", "off"}, {"ip_bootp", "on"}}, true));
  startServer("192.0.2.100,192.0.2.150", {"--bootp-dynamic", "--dhcp-boot=boot.img"});
  linkUp();
  ASSERT_TRUE(waitForParam("ip_setby", "bootp")) << params() << serverLog();
  std::string address = param("ip_addr");
  EXPECT_TRUE(std::regex_match(address, std::regex("192\\.0\\.2\\.1[0-5][0-9]"))) << address;
  EXPECT_TRUE(waitForEth0(address + "/24", 5000)) << eth0();
  EXPECT_NE(serverLog().find("BOOTP(box-eth0)"), std::string::npos) << serverLog();
}

TEST_F(DhcpBox, APingToTheBoxsMacGivesTheLinkLocalBoxItsAddress) {
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_auto", "on"}}));
  ASSERT_TRUE(box.waitForStderr(std::regex("### ZeroConf IP:169\\.254"), 30000));
  std::string link = inNs(box.boxNamespace(), {"cat", "/sys/class/net/eth0/address"}).output;
  std::string mac = link.substr(0, link.find('\n'));
  std::string lan = box.lanNamespace();
  ASSERT_EQ(inNs(lan, {"ip", "neigh", "replace", "198.51.100.3", "lladdr", mac, "dev", "box-eth0", "nud",
                       "permanent"})
                .status,
            0);
  ASSERT_EQ(inNs(lan, {"ip", "route", "add", "198.51.100.3/32", "dev", "box-eth0"}).status, 0);
  // First a ping for another host: the frame passes the box's link (a veth
  // hands it every frame), but it is not addressed to the box.
  ASSERT_EQ(inNs(lan, {"ip", "neigh", "replace", "198.51.100.4", "lladdr", "02:00:00:00:00:99", "dev",
                       "box-eth0", "nud", "permanent"})
                .status,
            0);
  ASSERT_EQ(inNs(lan, {"ip", "route", "add", "198.51.100.4/32", "dev", "box-eth0"}).status, 0);
  inNs(lan, {"ping", "-c", "1", "-W", "1", "198.51.100.4"}, 5);
  ASSERT_TRUE(box.waitFor(
      [&] {
        inNs(lan, {"ping", "-c", "1", "-W", "1", "198.51.100.3"}, 5);
        return eth0().find("inet 198.51.100.3/24") != std::string::npos;
      },
      20000))
      << eth0();
  EXPECT_TRUE(waitForParam("ip_setby", "ping", 5000)) << params();
  EXPECT_EQ(param("ip_addr"), "198.51.100.3");
  EXPECT_EQ(eth0().find("198.51.100.4"), std::string::npos) << eth0();
  EXPECT_EQ(param("ip_mask"), "255.255.255.0");
  // The box now answers on its new network.
  ASSERT_EQ(inNs(lan, {"ip", "addr", "add", "198.51.100.9/24", "dev", "box-eth0"}).status, 0);
  EXPECT_EQ(inNs(lan, {"ping", "-c", "1", "-W", "3", "-I", "198.51.100.9", "198.51.100.3"}).status, 0);
}

// A server checks the address it is about to offer with a ping of its own,
// which reaches the link-local box when the server's neighbour table still
// names the box's MAC for that address: such a ping, right after the box's
// discover, does not renumber the box (it would answer the check, and the
// server would offer it nothing). The server then gives the box its lease,
// and once the lease holds, a ping from the administrator no longer
// renumbers the box either.
TEST_F(DhcpBox, AServersOwnEchoIsNoPingToTakeAndALeaseEndsTakingPings) {
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_auto", "on"}, {"ip_dhcp", "on"}}, true));
  std::string link = inNs(box.boxNamespace(), {"cat", "/sys/class/net/eth0/address"}).output;
  std::string mac = link.substr(0, link.find('\n'));
  std::string lan = box.lanNamespace();
  for (const char *address : {"192.0.2.100", "198.51.100.3"})
    ASSERT_EQ(
        inNs(lan, {"ip", "neigh", "replace", address, "lladdr", mac, "dev", "box-eth0", "nud", "permanent"})
            .status,
        0);
  ASSERT_EQ(inNs(lan, {"ip", "route", "add", "198.51.100.3/32", "dev", "box-eth0"}).status, 0);
  std::string capture = box.runDir() + "/discover.txt";
  pid_t tshark = spawnBackground({"sh", "-c",
                                  "exec ip netns exec \"$0\" tshark -l -i box-eth0 -c 1 -f 'udp dst port 67' "
                                  "> \"$1\" 2>&1",
                                  lan, capture});
  ASSERT_GT(tshark, 0);
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(capture).find("Capture started") != std::string::npos; },
                          kPeerStartMs));
  linkUp();
  ASSERT_TRUE(
      box.waitFor([&] { return readTextFile(capture).find("DHCP Discover") != std::string::npos; }, kLeaseMs))
      << readTextFile(capture);
  waitpid(tshark, nullptr, 0);
  // As a server would check an address right after the discover.
  EXPECT_NE(inNs(lan, {"ping", "-c", "3", "-i", "0.5", "-W", "1", "198.51.100.3"}, 15).status, 0);
  ASSERT_TRUE(box.waitForStderr(
      std::regex("ArpPing: echo request for 198\\.51\\.100\\.3 ignored: it may be a DHCP server's"), 10000));
  EXPECT_EQ(eth0().find("198.51.100.3"), std::string::npos) << eth0();
  EXPECT_NE(param("ip_setby"), "ping");

  // A real server, whose own check of its one address reaches the box too.
  startServer("192.0.2.100,192.0.2.100");
  ASSERT_TRUE(waitForParam("ip_setby", "dhcp")) << params() << serverLog();
  EXPECT_EQ(param("ip_addr"), "192.0.2.100");
  EXPECT_TRUE(waitForEth0("192.0.2.100/24", 5000)) << eth0();
  // Two renewals (T1 4 s, unicast) later the last broadcast request lies
  // well in the past.
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string log = serverLog();
        size_t acks = 0;
        for (size_t at = log.find("DHCPACK"); at != std::string::npos; at = log.find("DHCPACK", at + 1))
          ++acks;
        return acks >= 3;
      },
      kLeaseMs))
      << serverLog();
  ASSERT_EQ(inNs(lan, {"ip", "addr", "add", "198.51.100.9/24", "dev", "box-eth0"}).status, 0);
  EXPECT_NE(inNs(lan, {"ping", "-c", "3", "-W", "1", "-I", "198.51.100.9", "198.51.100.3"}, 15).status, 0);
  EXPECT_EQ(param("ip_addr"), "192.0.2.100");
  EXPECT_EQ(param("ip_setby"), "dhcp");
  EXPECT_EQ(eth0().find("198.51.100.3"), std::string::npos) << eth0();
}

TEST_F(DhcpBox, ALinkLocalAddressIsDefendedOnceThenGivenUpToASecondHost) {
  ASSERT_TRUE(start({{"ip_addr", ""}, {"ip_auto", "off"}}, true));
  std::string capture = box.runDir() + "/arp.txt";
  pid_t tshark =
      spawnBackground({"sh", "-c",
                       "exec ip netns exec \"$0\" tshark -l -i box-eth0 -f arp -T fields -e eth.src "
                       "-e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 > \"$1\" 2>&1",
                       box.lanNamespace(), capture});
  ASSERT_GT(tshark, 0);
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(capture).find("Capture started") != std::string::npos; },
                          kPeerStartMs));
  linkUp();
  auto zeroConf = box.waitForStderr(std::regex("### ZeroConf IP:(169\\.254\\.\\d+\\.\\d+) setup"), 30000);
  ASSERT_TRUE(zeroConf.has_value());
  std::string address = (*zeroConf)[1];
  std::string mac = inNs(box.boxNamespace(), {"cat", "/sys/class/net/eth0/address"}).output;
  mac = mac.substr(0, mac.find('\n'));
  // The box's announcements of its address: sender and target address both it.
  auto announcements = [&] {
    std::string text = readTextFile(capture);
    std::string line = mac + "\t" + address + "\t" + address + "\n";
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++n;
    return n;
  };
  // The gratuitous ARP at the end of the start, then the claim's two.
  ASSERT_TRUE(box.waitFor([&] { return announcements() >= 3; }, 60000)) << readTextFile(capture);
  EXPECT_NE(readTextFile(capture).find(mac + "\t0.0.0.0\t" + address + "\n"), std::string::npos)
      << "no probe\n"
      << readTextFile(capture);

  // A second host claims the address twice in a row, well within the 10 s
  // after a defence in which a further conflict makes the box give the
  // address up: both claims go from one shell, back to back, so that none of
  // the test's own work, slow on a busy machine, comes between them. The
  // first is defended (a fourth announcement), the second moves the box to
  // another address.
  std::string claim = "arping -q -c 1 -U -S " + address + " -i box-eth0 " + address;
  inNs(box.lanNamespace(), {"sh", "-c", claim + "; " + claim});
  auto moved = box.waitForStderr(
      std::regex("### ZeroConf IP:(169\\.254\\.\\d+\\.\\d+) taken after an address conflict ###"), 60000);
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(box.waitFor([&] { return announcements() >= 4; }, 20000)) << "no defence\n"
                                                                        << readTextFile(capture);
  EXPECT_NE((*moved)[1], address);
  EXPECT_TRUE(waitForEth0((*moved)[1] + "/16", 5000)) << eth0();
  EXPECT_EQ(eth0().find("inet " + address + "/"), std::string::npos) << eth0();
  // The new address is saved once its claim holds it: after the probes and
  // the announcements (about 7 s).
  EXPECT_TRUE(waitForParam("ip_addr", (*moved)[1], 30000)) << params();
  kill(tshark, SIGTERM);
  waitpid(tshark, nullptr, 0);
}

} // namespace
