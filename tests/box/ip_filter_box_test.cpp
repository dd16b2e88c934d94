// The IP filter in a box's network namespace (never the host's): the rules
// read back with iptables-legacy-save and ip6tables-legacy-save for a table
// of protection settings,
// the trial mode across starts with the parameter file in between, and the
// traffic the rules let through from two hosts in "lan" that differ in
// address and MAC. The test process enters the box namespace; no daemon runs.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "box_harness.h"
#include "input_rules.h"
#include "vevevadezi/vym/netsvc/ip_filter.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::netsvc;
using namespace vym::params;

namespace {

constexpr const char *kOtherMac = "02:00:00:00:0b:02";

class IpFilterBox : public ::testing::Test {
protected:
  void SetUp() override {
    BoxOptions options;
    options.withDaemon = false;
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    vym::platform::setFileSystemRoot(box.root());
    table = ParamTable::build();
    ASSERT_NE(table, nullptr);
    setParamTable(table.get());
    hostNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int boxNs = open(("/run/netns/" + box.boxNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(boxNs, 0);
    ASSERT_EQ(setns(boxNs, CLONE_NEWNET), 0) << strerror(errno);
    close(boxNs);
  }
  void TearDown() override {
    flushIpFilter();
    if (hostNs >= 0) {
      setns(hostNs, CLONE_NEWNET);
      close(hostNs);
    }
    setParamTable(nullptr);
    vym::platform::setFileSystemRoot("");
    box.stop();
  }

  void set(const std::vector<std::pair<const char *, const char *>> &values) {
    for (auto &[name, value] : values) {
      Param *p = table->find(name);
      ASSERT_NE(p, nullptr) << name;
      ASSERT_EQ(p->store(value, -1), 1) << name << " " << value;
    }
  }
  std::string param(const char *name) { return table->find(name)->fileText(); }

  CommandResult inNs(const std::string &ns, const std::vector<std::string> &args, int timeout = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, timeout);
  }
  // The rules of INPUT as iptables-legacy-save (ip6tables-legacy-save)
  // prints them.
  std::string inputRules(const char *tool = "iptables-legacy-save") { return ::inputRules(box, tool); }

  Box box;
  std::unique_ptr<ParamTable> table;
  int hostNs = -1;
};

TEST_F(IpFilterBox, TheRulesFollowTheProtectionSettings) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> params;
    int result;
    const char *rules;
    const char *rules6;
  };
  const Case cases[] = {
      {"addresses, masks, MACs and the KIV ports",
       {{"protection", "on"},
        {"protection_test", "off"},
        {"protection_level", "protec_kiv"},
        {"kiv_port", "9200"},
        {"kiv_sslport", "9543"},
        {"ip_filter_1", "192.0.2.1"},
        {"ip_filter_on_1", "on"},
        {"ip_filter_2", "198.51.100.*"},
        {"ip_filter_on_2", "on"},
        {"ip_filter_3", "203.0.113.7"}, // not enabled
        {"ip_filter_5", "192.0.2.300"}, // unusable
        {"ip_filter_on_5", "on"},
        {"ip_filter_8", "*"},
        {"ip_filter_on_8", "off"},
        {"hw_filter_2", "02:00:5e:10:20:30"},
        {"hw_filter_on_2", "on"}},
       1,
       "-A INPUT -s 192.0.2.1/32 -j ACCEPT\n"
       "-A INPUT -s 198.51.100.0/24 -j ACCEPT\n"
       "-A INPUT -m mac --mac-source 02:00:5e:10:20:30 -j ACCEPT\n"
       "-A INPUT -p tcp -m multiport --dports 9200,9543 -j DROP\n",
       // IPv6: the MAC only (an IPv4 pattern names no IPv6 host).
       "-A INPUT -m mac --mac-source 02:00:5e:10:20:30 -j ACCEPT\n"
       "-A INPUT -p tcp -m multiport --dports 9200,9543 -j DROP\n"},
      {"only MAC filters, all TCP dropped",
       {{"protection", "on"},
        {"protection_test", "off"},
        {"protection_level", "protec_tcp"},
        {"hw_filter_1", "02:00:00:00:00:01"},
        {"hw_filter_on_1", "on"}},
       1,
       "-A INPUT -m mac --mac-source 02:00:00:00:00:01 -j ACCEPT\n"
       "-A INPUT -p tcp -j DROP\n",
       "-A INPUT -m mac --mac-source 02:00:00:00:00:01 -j ACCEPT\n"
       "-A INPUT -p tcp -j DROP\n"},
      {"everything dropped, another KIV port",
       {{"protection", "on"},
        {"protection_test", "off"},
        {"protection_level", "protec_all"},
        {"kiv_port", "9300"},
        {"ip_filter_4", "10.*"},
        {"ip_filter_on_4", "on"}},
       1,
       "-A INPUT -s 10.0.0.0/8 -j ACCEPT\n"
       "-A INPUT -j DROP\n",
       // Neighbour discovery passes before everything is dropped.
       "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 134 -j ACCEPT\n"
       "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 135 -j ACCEPT\n"
       "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 136 -j ACCEPT\n"
       "-A INPUT -j DROP\n"},
      {"no usable entry installs nothing",
       {{"protection", "on"},
        {"protection_test", "off"},
        {"ip_filter_1", "192.0.2"},
        {"ip_filter_on_1", "on"},
        {"hw_filter_1", "02:00:00:00:00:01"}},
       0,
       "",
       ""},
      {"protection off installs nothing",
       {{"protection", "off"}, {"ip_filter_1", "192.0.2.1"}, {"ip_filter_on_1", "on"}},
       0,
       "",
       ""},
  };
  for (const Case &c : cases) {
    table = ParamTable::build();
    setParamTable(table.get());
    set(c.params);
    EXPECT_EQ(applyIpFilter(), c.result) << c.name;
    EXPECT_EQ(inputRules(), c.rules) << c.name;
    EXPECT_EQ(inputRules("ip6tables-legacy-save"), c.rules6) << c.name;
    EXPECT_EQ(flushIpFilter(), 1) << c.name;
    EXPECT_EQ(inputRules(), "") << c.name;
    EXPECT_EQ(inputRules("ip6tables-legacy-save"), "") << c.name;
  }
}

// "on" arms the trial: the first start with protection sets "test" and
// installs the rules; the next start switches the protection off and arms
// the trial again. Each step is in the parameter file.
TEST_F(IpFilterBox, TheTrialStartFallsBackAtTheNextStart) {
  set({{"protection", "on"},
       {"protection_test", "on"},
       {"protection_level", "protec_all"},
       {"ip_filter_1", "192.0.2.1"},
       {"ip_filter_on_1", "on"}});
  ASSERT_EQ(applyIpFilter(), 1);
  EXPECT_EQ(param("protection_test"), "test");
  EXPECT_EQ(table->find("protection_test")->isModified(), false);
  std::string file = readTextFile(box.root() + "/etc/params.dat");
  EXPECT_NE(file.find("protection_test = test"), std::string::npos) << file;
  EXPECT_NE(inputRules(), "");
  flushIpFilter();

  // The next start reads the file anew.
  table = ParamTable::build();
  setParamTable(table.get());
  ASSERT_EQ(table->load(ParamTable::kFile), 1);
  EXPECT_EQ(param("protection_test"), "test");
  EXPECT_EQ(applyIpFilter(), 0);
  EXPECT_EQ(inputRules(), "");
  EXPECT_EQ(param("protection"), "off");
  EXPECT_EQ(param("protection_test"), "on");
  file = readTextFile(box.root() + "/etc/params.dat");
  EXPECT_NE(file.find("protection_test = on"), std::string::npos) << file;
  EXPECT_NE(file.find("protection = off"), std::string::npos) << file;
}

// A start after a crash finds the rules of the start before (no stop flushed
// them): installing again gives the same rules once, IPv4 and IPv6, and the
// start that ends the trial leaves no rule behind, nor does a start with the
// protection off.
TEST_F(IpFilterBox, AStartAfterACrashReplacesTheRulesLeftBehind) {
  set({{"protection", "on"},
       {"protection_test", "off"},
       {"protection_level", "protec_kiv"},
       {"ip_filter_1", "192.0.2.1"},
       {"ip_filter_on_1", "on"},
       {"hw_filter_1", kOtherMac},
       {"hw_filter_on_1", "on"}});
  ASSERT_EQ(applyIpFilter(), 1);
  const std::string rules = inputRules();
  const std::string rules6 = inputRules("ip6tables-legacy-save");
  ASSERT_NE(rules, "");
  ASSERT_NE(rules6, "");

  // The crash, and the next start.
  ASSERT_EQ(applyIpFilter(), 1);
  EXPECT_EQ(inputRules(), rules);
  EXPECT_EQ(inputRules("ip6tables-legacy-save"), rules6);

  // A crash in the trial's start: the start after it switches the
  // protection off.
  set({{"protection_test", "test"}});
  EXPECT_EQ(applyIpFilter(), 0);
  EXPECT_EQ(param("protection"), "off");
  EXPECT_EQ(inputRules(), "");
  EXPECT_EQ(inputRules("ip6tables-legacy-save"), "");

  // Rules left behind while the protection is off go too.
  set({{"protection", "on"}, {"protection_test", "off"}});
  ASSERT_EQ(applyIpFilter(), 1);
  set({{"protection", "off"}});
  EXPECT_EQ(applyIpFilter(), 0);
  EXPECT_EQ(inputRules(), "");
  EXPECT_EQ(inputRules("ip6tables-legacy-save"), "");
}

// Traffic decides: from "lan", the listed host (by address, or by MAC with
// another address) reaches the KIV ports and the web port; an unlisted host
// reaches only what the level leaves open.
TEST_F(IpFilterBox, ListedHostsPassAndOthersAreDropped) {
  const std::string &lan = box.lanNamespace();
  const std::string &boxNs = box.boxNamespace();
  ASSERT_EQ(inNs(boxNs, {"ip", "addr", "add", "192.0.2.10/24", "dev", "eth0"}).status, 0);
  // A second host in "lan": a macvlan with its own MAC and two addresses.
  ASSERT_EQ(inNs(lan, {"ip", "link", "add", "link", "box-eth0", "name", "host2", "address", kOtherMac, "type",
                       "macvlan", "mode", "bridge"})
                .status,
            0);
  // Each device answers ARP only for its own addresses, as two hosts do.
  ASSERT_EQ(inNs(lan, {"sysctl", "-qw", "net.ipv4.conf.all.arp_ignore=1"}).status, 0);
  ASSERT_EQ(inNs(lan, {"ip", "addr", "add", "192.0.2.3/24", "dev", "host2"}).status, 0);
  ASSERT_EQ(inNs(lan, {"ip", "addr", "add", "192.0.2.4/24", "dev", "host2"}).status, 0);
  ASSERT_EQ(inNs(lan, {"ip", "link", "set", "host2", "up"}).status, 0);
  // Listeners on the KIV ports (plain and TLS) and the web port of the box.
  pid_t kiv = spawnBackground(
      {"ip", "netns", "exec", boxNs, "socat", "TCP-LISTEN:9200,fork,reuseaddr", "SYSTEM:true"});
  pid_t kivTls = spawnBackground(
      {"ip", "netns", "exec", boxNs, "socat", "TCP-LISTEN:9443,fork,reuseaddr", "SYSTEM:true"});
  pid_t web =
      spawnBackground({"ip", "netns", "exec", boxNs, "socat", "TCP-LISTEN:80,fork,reuseaddr", "SYSTEM:true"});
  auto reaches = [&](const char *from, int port) {
    // The second host's addresses leave through its own device and MAC.
    std::string device = strcmp(from, "192.0.2.1") == 0 ? "box-eth0" : "host2";
    std::string target = "TCP4:192.0.2.10:" + std::to_string(port) + ",bind=" + from +
                         ",so-bindtodevice=" + device + ",connect-timeout=3";
    return inNs(lan, {"socat", "-u", "OPEN:/dev/null", target}).status == 0;
  };
  // Both listen before the rules come.
  for (int i = 0;
       i < 100 && !(reaches("192.0.2.1", 9200) && reaches("192.0.2.1", 9443) && reaches("192.0.2.1", 80));
       ++i)
    usleep(100000);
  ASSERT_TRUE(reaches("192.0.2.3", 9200));
  ASSERT_TRUE(reaches("192.0.2.3", 9443));

  set({{"protection", "on"},
       {"protection_test", "off"},
       {"protection_level", "protec_kiv"},
       {"kiv_port", "9200"},
       {"ip_filter_1", "192.0.2.1"},
       {"ip_filter_on_1", "on"}});
  ASSERT_EQ(applyIpFilter(), 1);
  EXPECT_TRUE(reaches("192.0.2.1", 9200));
  EXPECT_TRUE(reaches("192.0.2.1", 9443));
  EXPECT_FALSE(reaches("192.0.2.3", 9200));
  EXPECT_FALSE(reaches("192.0.2.3", 9443)); // KIV over TLS too
  EXPECT_TRUE(reaches("192.0.2.3", 80));    // only the KIV ports are closed
  flushIpFilter();

  // The second host listed by its MAC: both its addresses pass; everything
  // else from an unlisted source is dropped, ping too.
  table = ParamTable::build();
  setParamTable(table.get());
  set({{"protection", "on"},
       {"protection_test", "off"},
       {"protection_level", "protec_all"},
       {"hw_filter_1", kOtherMac},
       {"hw_filter_on_1", "on"}});
  ASSERT_EQ(applyIpFilter(), 1);
  EXPECT_TRUE(reaches("192.0.2.3", 9200));
  EXPECT_TRUE(reaches("192.0.2.4", 80));
  EXPECT_FALSE(reaches("192.0.2.1", 9200));
  EXPECT_FALSE(reaches("192.0.2.1", 80));
  EXPECT_NE(inNs(lan, {"ping", "-c", "1", "-W", "2", "-I", "box-eth0", "192.0.2.10"}).status, 0);
  flushIpFilter();
  EXPECT_TRUE(reaches("192.0.2.1", 80));

  for (pid_t listener : {kiv, kivTls, web}) {
    kill(listener, SIGTERM);
    waitpid(listener, nullptr, 0);
  }
}

} // namespace
