// The IP filter against IPv6 while the daemon serves: with protection on at
// level "protec_all" and one MAC listed, a host in "lan" that is not listed
// reaches neither HTTP, HTTPS, KIV nor SNMP over the box's link-local address,
// though neighbour discovery still finds the box; the host with the listed
// MAC is served on all four.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <signal.h>
#include <string>
#include <vector>

#include "box_harness.h"

namespace {

constexpr const char *kListedMac = "02:00:00:00:0b:02";
constexpr int kAddressWaitMs = 30000;

class Ip6FilterBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  CommandResult inNs(const std::string &ns, const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // The usable (no longer tentative) link-local address of a device, "" while
  // there is none.
  std::string linkLocal(const std::string &ns, const std::string &device) {
    std::string out = inNs(ns, {"ip", "-6", "addr", "show", "dev", device, "scope", "link"}).output;
    std::smatch m;
    if (out.find("tentative") != std::string::npos ||
        !std::regex_search(out, m, std::regex("inet6 (fe80::[0-9a-f:]+)/64")))
      return "";
    return m[1];
  }

  // Whether a service of the box answers over its link-local address from a
  // device in "lan" (its own MAC), within the wait.
  bool reaches(const std::string &device, const std::string &service, int seconds) {
    const std::string &lan = box.lanNamespace();
    std::string wait = std::to_string(seconds);
    std::string url = "[" + boxAddress + "%25" + device + "]";
    if (service == "http" || service == "https")
      return inNs(lan,
                  {"curl", "-sSk", "-g", "-o", "/dev/null", "--max-time", wait, "--interface", device,
                   service + "://" + url + "/"},
                  seconds + 10)
                 .status == 0;
    if (service == "kiv")
      return inNs(lan,
                  {"socat", "-u", "OPEN:/dev/null",
                   "TCP6:[" + boxAddress + "%" + device + "]:9200,connect-timeout=" + wait},
                  seconds + 10)
                 .status == 0;
    return inNs(lan,
                {"snmpget", "-v2c", "-c", "gobrin", "-t", wait, "-r", "0",
                 "udp6:[" + boxAddress + "%" + device + "]:161", ".1.3.6.1.2.1.1.5.0"},
                seconds + 10)
               .status == 0;
  }

  Box box;
  std::string boxAddress;
};

TEST_F(Ip6FilterBox, AnUnlistedHostReachesNoServiceOverIpv6) {
  FixtureCopy fixture("plain");
  fixture.setParams({{"ipv6", "on"},
                     {"snmpv1", "on"},
                     {"protection", "on"},
                     {"protection_test", "off"},
                     {"protection_level", "protec_all"},
                     {"hw_filter_1", kListedMac},
                     {"hw_filter_on_1", "on"}});
  ASSERT_EQ(fixture.error(), "");
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  ASSERT_TRUE(box.waitForListening(80, kBannerMs));
  ASSERT_TRUE(box.waitForListening(9200, kBannerMs));

  // The listed host: a second device in "lan" with the listed MAC; box-eth0,
  // lan's own end of the cable, is the unlisted one.
  const std::string &lan = box.lanNamespace();
  ASSERT_EQ(inNs(lan, {"ip", "link", "add", "link", "box-eth0", "name", "host2", "address", kListedMac,
                       "type", "macvlan", "mode", "bridge"})
                .status,
            0);
  ASSERT_EQ(inNs(lan, {"ip", "link", "set", "host2", "up"}).status, 0);
  ASSERT_TRUE(box.waitFor(
      [&] {
        boxAddress = linkLocal(box.boxNamespace(), "eth0");
        return !boxAddress.empty() && !linkLocal(lan, "host2").empty() && !linkLocal(lan, "box-eth0").empty();
      },
      kAddressWaitMs));

  // The listed host is served (the agent may still be starting).
  ASSERT_TRUE(box.waitFor([&] { return reaches("host2", "snmp", 3); }, kAddressWaitMs));
  for (const char *service : {"http", "https", "kiv"})
    EXPECT_TRUE(reaches("host2", service, 10)) << service;
  // The unlisted host is not, yet its neighbour discovery found the box.
  for (const char *service : {"http", "https", "kiv", "snmp"})
    EXPECT_FALSE(reaches("box-eth0", service, 3)) << service;
  std::string neighbour = inNs(lan, {"ip", "-6", "neigh", "show", boxAddress, "dev", "box-eth0"}).output;
  EXPECT_TRUE(std::regex_search(neighbour, std::regex("lladdr \\S+ (REACHABLE|STALE|DELAY|PROBE)")))
      << neighbour;
  // The orderly stop takes the rules away.
  ASSERT_TRUE(box.signalDaemon(SIGTERM));
  ASSERT_TRUE(box.waitForExit(kStopMs).has_value());
  EXPECT_EQ(inNs(box.boxNamespace(), {"ip6tables-legacy-save", "-t", "filter"}).output.find("-A INPUT"),
            std::string::npos);
}

} // namespace
