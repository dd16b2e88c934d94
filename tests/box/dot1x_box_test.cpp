// IEEE 802.1X on the cable of a product without Wi-Fi, the whole daemon: its
// start-up runs the real wpa_supplicant on eth0 with the network block from
// its parameters; hostapd's wired authenticator in "lan" lets it in, and the
// successful authentication starts DHCP anew (dnsmasq in "lan"). A wrong
// password gets no connection.
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kAuthMs = 90000;

class Dot1xBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << box.logTail() << "\nhostapd:\n"
                << readTextFile(box.runDir() + "/hostapd.log") << "\ndnsmasq:\n"
                << readTextFile(box.runDir() + "/dnsmasq.log");
    for (pid_t pid : peers) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    box.stop();
  }

  // The box with these parameters, then hostapd (MD5 user "box"/"secret")
  // and dnsmasq on box-eth0.
  void start(const std::vector<std::pair<std::string, std::string>> &params) {
    ASSERT_TRUE(fixture.setParams(params)) << fixture.error();
    BoxOptions options;
    options.fixture = fixture.path();
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    std::string run = box.runDir();
    FILE *users = fopen((run + "/eap_users").c_str(), "w");
    ASSERT_NE(users, nullptr);
    fputs("\"box\" MD5 \"secret\"\n", users);
    fclose(users);
    FILE *conf = fopen((run + "/hostapd.conf").c_str(), "w");
    ASSERT_NE(conf, nullptr);
    fprintf(conf,
            "interface=box-eth0\ndriver=wired\nieee8021x=1\nuse_pae_group_addr=1\neap_reauth_period=0\n"
            "eap_server=1\neap_user_file=%s/eap_users\n",
            run.c_str());
    fclose(conf);
    peers.push_back(spawnBackground({"sh", "-c",
                                     "exec ip netns exec " + box.lanNamespace() + " hostapd -t " + run +
                                         "/hostapd.conf > " + run + "/hostapd.log 2>&1"}));
    peers.push_back(
        spawnBackground({"ip", "netns", "exec", box.lanNamespace(), "dnsmasq", "--no-daemon",
                         "--conf-file=/dev/null", "--port=0", "--bind-interfaces", "--interface=box-eth0",
                         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,2m", "--dhcp-authoritative",
                         "--dhcp-leasefile=" + run + "/leases", "--pid-file=", "--user=root", "--log-dhcp",
                         "--log-facility=" + run + "/dnsmasq.log"}));
  }
  std::string dhcpLog() { return readTextFile(box.runDir() + "/dnsmasq.log"); }

  FixtureCopy fixture{"plain"};
  Box box;
  std::vector<pid_t> peers;
};

TEST_F(Dot1xBox, TheCableIsAuthenticatedAndDhcpRunsAgain) {
  start({{"auth_typ", "MD5"},
         {"auth_name", "box"},
         {"auth_pwd", "secret"},
         {"ip_dhcp", "on"},
         {"ip_addr", ""}});
  ASSERT_TRUE(box.waitFor(
      [&] { return box.daemonStdout().find("CTRL-EVENT-CONNECTED") != std::string::npos; }, kAuthMs));
  EXPECT_TRUE(box.waitFor(
      [&] {
        return readTextFile(box.runDir() + "/hostapd.log").find("IEEE 802.1X: authenticated") !=
               std::string::npos;
      },
      kAuthMs));
  // The connection message restarts the DHCP client, which gets its lease.
  EXPECT_TRUE(box.waitFor([&] { return dhcpLog().find("DHCPACK") != std::string::npos; }, kAuthMs));
  // The password reaches the supplicant only over its control socket: no
  // log of the daemon holds it.
  EXPECT_EQ(box.daemonStdout().find("secret"), std::string::npos);
  EXPECT_EQ(box.daemonStderr().find("secret"), std::string::npos);
}

TEST_F(Dot1xBox, AWrongPasswordGetsNoConnection) {
  start({{"auth_typ", "MD5"}, {"auth_name", "box"}, {"auth_pwd", "wrong"}});
  ASSERT_TRUE(box.waitFor(
      [&] { return box.daemonStdout().find("CTRL-EVENT-EAP-FAILURE") != std::string::npos; }, kAuthMs));
  EXPECT_EQ(box.daemonStdout().find("CTRL-EVENT-CONNECTED"), std::string::npos);
}

} // namespace

namespace {

// The Wi-Fi product: start-up runs the supplicant on "wlan0" and "WpaCfg"
// writes the network of its parameters, which the supplicant takes and
// enables (wpa_cli asks it over the same control socket).
TEST(WifiBox, TheSupplicantHoldsTheNetworkOfTheParameters) {
  FixtureCopy fixture("wifi");
  ASSERT_TRUE(fixture.setParams({{"wifi_name", "lab net"},
                                 {"wifi_mode", "infra"},
                                 {"wifi_encrypt", "AES2"},
                                 {"wifi_psk", "a passphrase"}}))
      << fixture.error();
  Box box;
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  auto networks = [&] {
    return runCommand({"ip", "netns", "exec", box.boxNamespace(), "wpa_cli", "-p", box.root() + "/var/wifi",
                       "-i", "wlan0", "list_networks"},
                      20)
        .output;
  };
  EXPECT_TRUE(box.waitFor([&] { return networks().find("0\tlab net\tany") != std::string::npos; }, kAuthMs))
      << networks() << box.logTail();
  std::string psk = runCommand({"ip", "netns", "exec", box.boxNamespace(), "wpa_cli", "-p",
                                box.root() + "/var/wifi", "-i", "wlan0", "get_network", "0", "key_mgmt"},
                               20)
                        .output;
  EXPECT_NE(psk.find("WPA-PSK"), std::string::npos) << psk;
  // The orderly stop ends the supplicant with the daemon.
  ASSERT_TRUE(box.signalDaemon(SIGTERM));
  EXPECT_EQ(box.waitForExit(30000), std::optional<int>(0));
  EXPECT_TRUE(box.waitFor([&] { return networks().find("lab net") == std::string::npos; }, 30000));
  box.stop();
}

// The Wi-Fi state over SNMP (wifi_level, wifi_speed, wifi_status): what the
// driver reports (the simulated Wireless Extensions record), not the values a
// former run left in the parameter file.
TEST(WifiBox, SnmpServesTheLinkQualityRateAndModeOfTheInterface) {
  FixtureCopy fixture("wifi");
  ASSERT_TRUE(fixture.setParams({{"snmpv1", "on"}, {"wifi_level", "99"}, {"wifi_speed", "1Mb/s"}}))
      << fixture.error();
  ASSERT_TRUE(fixture.write("sim/wext", "essid lab net\nrate 54000000\nmode 2\nquality 70\n"))
      << fixture.error();
  Box box;
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  auto state = [&] {
    CommandResult r =
        runCommand({"ip", "netns", "exec", box.lanNamespace(), "snmpget", "-v2c", "-c", "gobrin", "-On",
                    "-Oqv", "-t", "2", "-r", "0", "192.0.2.10", ".1.3.6.1.4.1.32473.2.11.8.0",
                    ".1.3.6.1.4.1.32473.2.11.9.0", ".1.3.6.1.4.1.32473.2.11.10.0"},
                   20);
    return r.output;
  };
  EXPECT_TRUE(box.waitFor([&] { return state() == "70\n\"54Mb/s\"\n2\n"; }, kAuthMs))
      << state() << box.logTail();
  box.stop();
}

} // namespace
