// The network code of the daemon inside a box's network namespace, against
// real peers in "lan": addresses, routes, VLAN slots on simulated VLAN
// devices, the link through the simulated PHY, listeners, multicast, the
// gratuitous ARP on the wire and IPv6. The test process itself enters the
// box namespace; no daemon runs.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <regex>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "box_harness.h"
#include "support/fake_settings.h"
#include "support/task_test_support.h"
#include "vevevadezi/sim/sim_board.h"
#include "vevevadezi/sim/sim_phy.h"
#include "vevevadezi/sim/sim_vlan.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/stream_connection.h"
#include "vevevadezi/vym/core/net/udp_service.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_link.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/phy_access.h"
#include "vevevadezi/vym/platform/vlan_control.h"

using namespace vym::config;
using namespace vym::net;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;
using namespace vym::text;

namespace {

constexpr int kNetnsWaitMs = 10000;

SockAddress ip(const char *text) {
  SockAddress a;
  a.initText(text);
  return a;
}

int64_t threadCpuMs() {
  struct rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

class NetnsBox : public ::testing::Test {
protected:
  void SetUp() override {
    BoxOptions options;
    options.withDaemon = false;
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    savedProduct = productInfo();
    productInfo().product_id = 340;
    productInfo().phy0_addr = 4;
    productInfo().usb_ports_phy = 4;
    setFileSystemRoot(box.root());
    simVlan().setPeerNamespace(SimVlan::boxLanNamespace());
    ASSERT_EQ(simVlan().peerNamespace(), box.lanNamespace());
    setPhyAccess(&simPhy());
    setVlanControl(&simVlan());
    // This thread, and the threads it starts, live in the box from here on.
    hostNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int boxNs = open(("/run/netns/" + box.boxNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(boxNs, 0);
    ASSERT_EQ(setns(boxNs, CLONE_NEWNET), 0) << strerror(errno);
    close(boxNs);
    ASSERT_EQ(eth.openControlSocket(), 1);
  }
  void TearDown() override {
    if (hostNs >= 0) {
      setns(hostNs, CLONE_NEWNET);
      close(hostNs);
    }
    setPhyAccess(nullptr);
    setVlanControl(nullptr);
    setFileSystemRoot("");
    productInfo() = savedProduct;
    if (HasFailure())
      std::cerr << "box " << box.name() << " ip addr:\n" << inBox({"ip", "addr"}) << inBox({"ip", "route"});
    box.stop();
  }

  std::string inBox(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.boxNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30).output;
  }
  CommandResult inLan(const std::vector<std::string> &args, int timeout = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, timeout);
  }
  bool pingFromLan(const char *address) { return inLan({"ping", "-c", "1", "-W", "3", address}).status == 0; }

  // eth0 with the box's address 192.0.2.10/24.
  void addressEth0() {
    ASSERT_EQ(eth.bringUp(), 1);
    ASSERT_EQ(eth.setAddress(ip("192.0.2.10")), 1);
    ASSERT_EQ(eth.setNetmask(ip("255.255.255.0")), 1);
  }

  Box box;
  ProductInfo savedProduct;
  int hostNs = -1;
  NetInterface eth{"eth0"};
};

TEST_F(NetnsBox, StaticAddressAndGatewayAreSetAndReplaced) {
  FakeSettings settings({{"ip_mask", "255.255.255.0"}});
  ASSERT_EQ(eth.bringUp(), 1);
  EXPECT_EQ(inBox({"cat", "/proc/sys/net/ipv4/conf/all/arp_ignore"}), "1\n");
  ASSERT_EQ(ip("192.0.2.10").applyAsAddress(eth, "static", true), 1);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet 192.0.2.10/24"), std::string::npos);
  EXPECT_EQ(settings.get("ip_addr"), "192.0.2.10");
  EXPECT_EQ(settings.get("ip_setby"), "static");
  EXPECT_TRUE(pingFromLan("192.0.2.10"));

  ASSERT_EQ(ip("192.0.2.1").applyAsGateway(eth, true), 1);
  EXPECT_NE(inBox({"ip", "route"}).find("default via 192.0.2.1 dev eth0"), std::string::npos);
  EXPECT_EQ(settings.get("ip_gate"), "192.0.2.1");
  // A new gateway replaces the route.
  ASSERT_EQ(ip("192.0.2.254").applyAsGateway(eth, true), 1);
  std::string routes = inBox({"ip", "route"});
  EXPECT_NE(routes.find("default via 192.0.2.254 dev eth0"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("192.0.2.1 "), std::string::npos) << routes;

  // An odd mask is refused and the mask stays.
  EXPECT_EQ(eth.setNetmask(ip("255.255.255.255")), 0);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("192.0.2.10/24"), std::string::npos);
}

TEST_F(NetnsBox, ALinkLocalAddressTakesTheClassMaskAndAnOnLinkRoute) {
  FakeSettings settings({{"ip_mask", "255.255.255.0"}, {"ip_gate", "192.0.2.1"}});
  ASSERT_EQ(eth.bringUp(), 1);
  ASSERT_EQ(ip("169.254.3.4").applyAsAddress(eth, "zconf", true), 1);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).find("inet 169.254.3.4/16"),
            std::string::npos);
  EXPECT_EQ(settings.get("ip_mask"), "255.255.0.0");
  ASSERT_EQ(eth.applyLinkLocalRoute(), 1);
  EXPECT_NE(inBox({"ip", "route"}).find("default dev eth0"), std::string::npos);
  EXPECT_EQ(settings.get("ip_gate"), "0.0.0.0");
}

TEST_F(NetnsBox, OnlyAChangedAddressIsBroadcast) {
  auto probe = std::make_shared<TaskProbe>();
  LambdaTask *listener = startServingTask("Probe", probe);
  ASSERT_GT(listener->taskId(), 0);
  auto changes = [&] {
    std::lock_guard<std::mutex> guard(probe->lock);
    int n = 0;
    for (uint32_t code : probe->handled)
      n += (code & MsgAddressChanged) != 0;
    return n;
  };
  // A marker message: once it is handled, everything posted before it was too.
  auto settle = [&] {
    TaskMessage marker = {0, 0x1, 0, 0};
    size_t before = probe->handled.size();
    TaskRegistry::postById(listener->taskId(), &marker);
    return probe->waitFor([&] { return probe->handled.size() > before && probe->handled.back() == 0x1; });
  };
  ASSERT_EQ(eth.bringUp(), 1);
  ASSERT_EQ(eth.setAddress(ip("192.0.2.10")), 1); // the first address
  ASSERT_EQ(eth.setAddress(ip("192.0.2.10")), 1); // the same again
  ASSERT_TRUE(settle());
  EXPECT_EQ(changes(), 0);
  ASSERT_EQ(eth.setAddress(ip("192.0.2.11")), 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(changes(), 1);
  EXPECT_TRUE(stopAllTasks());
}

// What setAddress reports to the network LED: a usable address is one that is
// set and not link-local; an address set again reports nothing.
class RecordingIndicator : public AddressIndicator {
public:
  void showAddress(bool usable) override { shown.push_back(usable ? "usable" : "missing"); }
  std::vector<std::string> shown;
};

TEST_F(NetnsBox, SetAddressReportsWhetherTheAddressIsUsable) {
  struct Step {
    const char *address;
    const char *reported; // "" for no report
  };
  const Step steps[] = {
      {"192.0.2.10", "usable"}, {"192.0.2.10", ""},     {"169.254.3.4", "missing"},
      {"192.0.2.11", "usable"}, {"0.0.0.0", "missing"}, {"169.254.200.9", "missing"},
      {"10.0.0.1", "usable"},
  };
  ASSERT_EQ(eth.bringUp(), 1);
  RecordingIndicator indicator;
  setAddressIndicator(&indicator);
  for (const Step &step : steps) {
    SCOPED_TRACE(step.address);
    indicator.shown.clear();
    EXPECT_EQ(eth.setAddress(ip(step.address)), 1);
    std::vector<std::string> expected;
    if (*step.reported != '\0')
      expected.push_back(step.reported);
    EXPECT_EQ(indicator.shown, expected);
  }
  setAddressIndicator(nullptr);
}

TEST_F(NetnsBox, VlanSlotsKeepEachOthersAddresses) {
  addressEth0();
  auto labels = [&](const char *dev) { return inBox({"ip", "-4", "addr", "show", "dev", dev}); };
  SockAddress mask = ip("255.255.255.0");
  SockAddress none = ip("0.0.0.0");

  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), mask, none, 7), 1);
  EXPECT_EQ(eth.configureSlot(0, ip("198.51.100.10"), mask, none, 7), 0); // unchanged
  ASSERT_EQ(eth.configureSlot(1, ip("198.51.100.11"), mask, none, 7), 1);
  ASSERT_EQ(eth.configureSlot(2, ip("198.51.100.12"), mask, none, 7), 1);
  EXPECT_EQ(eth.slot(0).aliasIndex, -1);
  EXPECT_EQ(eth.slot(1).aliasIndex, 0);
  EXPECT_EQ(eth.slot(2).aliasIndex, 1);
  std::string shown = labels("eth0.7");
  EXPECT_TRUE(std::regex_search(shown, std::regex("198\\.51\\.100\\.10/24 .*eth0\\.7\\n"))) << shown;
  EXPECT_NE(shown.find("eth0.7:0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("eth0.7:1"), std::string::npos) << shown;
  // A slot without a gateway adds no default route on its VLAN.
  EXPECT_EQ(inBox({"ip", "route", "show", "dev", "eth0.7"}).find("default"), std::string::npos);

  // The peer end of the simulated VLAN lies in "lan".
  ASSERT_EQ(inLan({"ip", "addr", "add", "198.51.100.1/24", "dev", "v7"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "v7", "up"}).status, 0);
  for (const char *a : {"198.51.100.10", "198.51.100.11", "198.51.100.12"})
    EXPECT_TRUE(pingFromLan(a)) << a;

  // Releasing an alias frees its label; a new slot takes the lowest free one
  // and the alias behind it keeps its address.
  ASSERT_EQ(eth.releaseSlot(1), 1);
  ASSERT_EQ(eth.configureSlot(3, ip("198.51.100.13"), mask, none, 7), 1);
  EXPECT_EQ(eth.slot(3).aliasIndex, 0);
  EXPECT_TRUE(pingFromLan("198.51.100.12"));
  EXPECT_TRUE(pingFromLan("198.51.100.13"));

  // Releasing the slot that made the device keeps the device for the others.
  ASSERT_EQ(eth.releaseSlot(0), 1);
  EXPECT_NE(labels("eth0.7").find("eth0.7:1"), std::string::npos);
  EXPECT_EQ(labels("eth0.7").find("198.51.100.10/"), std::string::npos);
  EXPECT_TRUE(pingFromLan("198.51.100.12"));
  EXPECT_TRUE(pingFromLan("198.51.100.13"));
  // The device's own address is free again.
  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), mask, none, 7), 1);
  EXPECT_EQ(eth.slot(0).aliasIndex, -1);
  EXPECT_TRUE(pingFromLan("198.51.100.10"));

  // A VLAN with a gateway gets its default route there.
  ASSERT_EQ(eth.configureSlot(4, ip("203.0.113.10"), mask, ip("203.0.113.1"), 9), 1);
  EXPECT_NE(inBox({"ip", "route", "show", "dev", "eth0.9"}).find("default via 203.0.113.1"),
            std::string::npos);

  // A free slot is never touched: eth0 stays up with its address.
  EXPECT_EQ(eth.releaseSlot(10), 0);
  EXPECT_EQ(eth.isUp(nullptr, false), 1);
  eth.releaseAllSlots();
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.7"}).find("does not exist"), std::string::npos);
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.9"}).find("does not exist"), std::string::npos);
  EXPECT_EQ(eth.isUp(nullptr, false), 1);
  EXPECT_TRUE(pingFromLan("192.0.2.10"));
}

TEST_F(NetnsBox, TheLinkFollowsTheCable) {
  uint32_t mask = 0;
  EXPECT_EQ(eth.readLinkState(&mask), 1);
  EXPECT_EQ(mask, 0x10u);
  ASSERT_EQ(inLan({"ip", "link", "set", "box-eth0", "down"}).status, 0);
  EXPECT_EQ(eth.readLinkState(&mask), 0);
  EXPECT_EQ(mask, 0u);
  ASSERT_EQ(inLan({"ip", "link", "set", "box-eth0", "up"}).status, 0);
  EXPECT_TRUE(box.waitFor([&] { return eth.readLinkState(&mask) == 1; }, kNetnsWaitMs));
  EXPECT_EQ(mask, 0x10u);
}

TEST_F(NetnsBox, ATcpListenerOnEth0AcceptsFromLan) {
  FakeSettings settings({{"ip4vlan_on_2", "off"}, {"ip4vlan_id_2", "7"}});
  addressEth0();
  std::unique_ptr<StreamConnection> listener(openTcpListener(nullptr, 9300, &eth, 0));
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->family, AF_INET6);
  EXPECT_EQ(listener->state, Connection::kListening);

  pid_t client = spawnBackground({"ip", "netns", "exec", box.lanNamespace(), "socat", "-u",
                                  "SYSTEM:echo hello; sleep 5", "TCP4:192.0.2.10:9300,connect-timeout=5"});
  ASSERT_GT(client, 0);
  int err = 0;
  ASSERT_EQ(listener->waitReadable(500, &err, true), 1) << err;
  std::unique_ptr<StreamConnection> conn(listener->accept(false));
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->peer.family(), AF_INET6); // an IPv4 client as a mapped peer
  EXPECT_EQ(conn->peer.text(), "::ffff:192.0.2.1");
  char text[16] = {};
  EXPECT_EQ(conn->readInto(text, sizeof text - 1, 500), 6);
  EXPECT_STREQ(text, "hello\n");
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);

  // A port VLAN that is off has no listener.
  EXPECT_EQ(openTcpListener(nullptr, 9301, &eth, 2), nullptr);
}

TEST_F(NetnsBox, AListenerOnTheManagementVlanOfASimulatedDevice) {
  FakeSettings settings({{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_id", "7"}});
  addressEth0();
  // No VLAN device yet: nothing to listen on.
  EXPECT_EQ(openTcpListener(nullptr, 9302, &eth, 5), nullptr);
  ASSERT_EQ(eth.configureSlot(5, ip("198.51.100.10"), ip("255.255.255.0"), ip("0.0.0.0"), 7), 1);
  ASSERT_EQ(inLan({"ip", "addr", "add", "198.51.100.1/24", "dev", "v7"}).status, 0);
  ASSERT_EQ(inLan({"ip", "link", "set", "v7", "up"}).status, 0);
  std::unique_ptr<StreamConnection> listener(openTcpListener(nullptr, 9302, &eth, 5));
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->vlanId, 7);
  CommandResult reached =
      inLan({"socat", "-u", "SYSTEM:echo vlan", "TCP4:198.51.100.10:9302,connect-timeout=5"});
  EXPECT_EQ(reached.status, 0) << reached.output;
  int err = 0;
  ASSERT_EQ(listener->waitReadable(500, &err, true), 1);
  std::unique_ptr<StreamConnection> conn(listener->accept(false));
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->peer.text(), "198.51.100.1");
  // Through the untagged interface the port is not open.
  EXPECT_NE(inLan({"socat", "-u", "SYSTEM:echo x", "TCP4:192.0.2.10:9302,connect-timeout=2"}).status, 0);
  eth.releaseAllSlots();
}

// The device a socket is bound to (SO_BINDTODEVICE), "" for none.
std::string boundDevice(int fd) {
  char name[IFNAMSIZ] = {};
  socklen_t length = sizeof name;
  if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0)
    return "<error>";
  return std::string(name, strnlen(name, sizeof name));
}

// Listeners of the port VLANs (1 to the number of USB ports, here 4) follow
// ip4vlan_on_<n>, ip4vlan_id_<n> and bind ip4vlan_addr_<n>; above the ports
// they are on the management VLAN. The VLAN device eth0.7 exists in every
// case, so a listener that is refused is refused by its settings.
TEST_F(NetnsBox, ListenersFollowTheirVlanSettings) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> settings;
    int vlan;
    bool listens;
    int vlanId;
    const char *device;
    const char *local;
  };
  const std::map<std::string, std::string> port2 = {
      {"ip4vlan_on_2", "on"}, {"ip4vlan_id_2", "7"}, {"ip4vlan_addr_2", "198.51.100.10"}};
  auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> changes) {
    for (const auto &c : changes)
      base[c.first] = c.second;
    return base;
  };
  auto without = [](std::map<std::string, std::string> base, const char *name) {
    base.erase(name);
    return base;
  };
  const Case cases[] = {
      {"port VLAN on", port2, 2, true, 7, "eth0.7", "198.51.100.10"},
      {"port VLAN off", with(port2, {{"ip4vlan_on_2", "off"}}), 2, false, 0, "", ""},
      {"port VLAN without its switch", without(port2, "ip4vlan_on_2"), 2, false, 0, "", ""},
      {"port VLAN without its id", without(port2, "ip4vlan_id_2"), 2, false, 0, "", ""},
      {"port VLAN with a negative id", with(port2, {{"ip4vlan_id_2", "-1"}}), 2, false, 0, "", ""},
      {"port VLAN without its address binds any", without(port2, "ip4vlan_addr_2"), 2, true, 7, "eth0.7",
       "0.0.0.0"},
      {"the last port is a port VLAN",
       {{"ip4vlan_on_4", "on"}, {"ip4vlan_id_4", "7"}, {"ip4vlan_addr_4", "198.51.100.10"}},
       4,
       true,
       7,
       "eth0.7",
       "198.51.100.10"},
      {"above the ports: the management VLAN",
       {{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_id", "7"}, {"ip4vlan_on_5", "off"}},
       5,
       true,
       7,
       "eth0.7",
       "0.0.0.0"},
      {"the management VLAN off",
       {{"ip4vlan_mgmt", "off"}, {"ip4vlan_mgmt_id", "7"}, {"ip4vlan_on_5", "on"}, {"ip4vlan_id_5", "7"}},
       5,
       false,
       0,
       "",
       ""},
      {"untagged", port2, 0, true, -1, "eth0", "::"},
  };
  addressEth0();
  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), ip("255.255.255.0"), ip("0.0.0.0"), 7), 1);
  int port = 9310;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSettings settings(c.settings);
    std::unique_ptr<StreamConnection> listener(openTcpListener(nullptr, ++port, &eth, c.vlan));
    ASSERT_EQ(listener != nullptr, c.listens);
    if (!c.listens)
      continue;
    EXPECT_EQ(listener->state, Connection::kListening);
    EXPECT_EQ(listener->vlanId, c.vlanId);
    EXPECT_EQ(boundDevice(listener->fd), c.device);
    EXPECT_EQ(listener->local.text(), c.local);
    EXPECT_EQ(listener->local.port(), port);
  }
  eth.releaseAllSlots();
}

// force2face binds a foreign socket to the management interface: the active
// interface, or its management VLAN device when that VLAN is on.
TEST_F(NetnsBox, Force2FaceBindsTheManagementDevice) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> settings;
    int result;
    const char *device;
  };
  const Case cases[] = {
      {"management VLAN off", {{"ip4vlan_mgmt", "off"}, {"ip4vlan_mgmt_id", "7"}}, 0, "eth0"},
      {"management VLAN on", {{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_id", "7"}}, 0, "eth0.7"},
      {"management VLAN on a device that is missing",
       {{"ip4vlan_mgmt", "on"}, {"ip4vlan_mgmt_id", "8"}},
       -1,
       ""},
  };
  addressEth0();
  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), ip("255.255.255.0"), ip("0.0.0.0"), 7), 1);
  NetInterface *savedActive = activeInterface.exchange(&eth);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSettings settings(c.settings);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(force2face(fd), c.result);
    EXPECT_EQ(boundDevice(fd), c.device);
    close(fd);
  }
  activeInterface.store(savedActive);
  eth.releaseAllSlots();
}

TEST_F(NetnsBox, AMulticastSocketReceivesFromLan) {
  addressEth0();
  EXPECT_EQ(eth.addMulticastMac(mdnsGroup, -1), 1);
  EXPECT_NE(inBox({"ip", "maddr", "show", "dev", "eth0"}).find("01:00:5e:00:00:fb"), std::string::npos);
  Connection socket(nullptr, &eth, -1);
  ASSERT_TRUE(socket.open(AF_INET, SOCK_DGRAM, 0));
  ASSERT_TRUE(socket.bindToInterface());
  ASSERT_EQ(socket.bindMulticast(5353, mdnsGroup, false), 1);
  CommandResult sent =
      inLan({"socat", "-u", "SYSTEM:echo mdns", "UDP4-DATAGRAM:224.0.0.251:5353,ip-multicast-if=192.0.2.1"});
  ASSERT_EQ(sent.status, 0) << sent.output;
  ByteBuffer buffer;
  ASSERT_EQ(socket.receiveDatagram(buffer, 500), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), 5), "mdns\n");
  EXPECT_EQ(socket.peer.text(), "192.0.2.1");
}

// The DHCP client's reply socket is opened again for a new address; a reply
// that had come in on the old one is still read.
TEST_F(NetnsBox, AReplyOnTheOldDhcpReplySocketIsKeptWhenTheAddressChanges) {
  addressEth0();
  vym::netsvc::LinuxDhcpIo io(nullptr, &eth);
  std::vector<uint8_t> datagram;
  EXPECT_EQ(io.receive(1, datagram), -1); // opens the socket for 192.0.2.10
  auto sendTo = [&](const char *address, const char *text) {
    CommandResult sent = inLan(
        {"socat", "-u", std::string("SYSTEM:echo ") + text, std::string("UDP4-SENDTO:") + address + ":68"});
    ASSERT_EQ(sent.status, 0) << sent.output;
  };
  sendTo("192.0.2.10", "first");
  // Queued on the socket (port 68 is 0044 in the kernel's table; the
  // receive queue is the second half of tx_queue:rx_queue).
  ASSERT_TRUE(box.waitFor(
      [&] {
        return std::regex_search(inBox({"cat", "/proc/net/udp"}), std::regex(":0044 [^\n]*:0*[1-9a-fA-F]"));
      },
      kNetnsWaitMs))
      << inBox({"cat", "/proc/net/udp"});
  ASSERT_EQ(eth.setAddress(ip("192.0.2.11")), 1);
  ASSERT_EQ(io.receive(100, datagram), 1);
  EXPECT_EQ(std::string(datagram.begin(), datagram.end()), "first\n");
  // The new socket hears the new address.
  sendTo("192.0.2.11", "second");
  ASSERT_EQ(io.receive(1000, datagram), 1);
  EXPECT_EQ(std::string(datagram.begin(), datagram.end()), "second\n");
}

// A datagram service that the test drives from its own thread.
class ProbeUdpService : public UdpService {
public:
  ProbeUdpService() : UdpService("UdpProbe", 5353, &mdnsGroup, nullptr) {}
  void run() override {}
};

TEST_F(NetnsBox, ADatagramServiceServesEverySlotItCanAndReadsGroupsFirst) {
  // Port 1 on VLAN 5 (its device exists), port 2 on VLAN 6 (no device).
  FakeSettings settings(
      {{"ip4vlan_on_1", "on"}, {"ip4vlan_id_1", "5"}, {"ip4vlan_on_2", "on"}, {"ip4vlan_id_2", "6"}});
  addressEth0();
  ASSERT_EQ(eth.addVlan(5), 1);
  std::unique_ptr<ProbeUdpService> service(new ProbeUdpService());
  ASSERT_EQ(service->openSockets(&eth, false), 1);
  // The slot without a device has no sockets; the others keep theirs.
  EXPECT_NE(service->sockets[0][UdpService::kUnicast], nullptr);
  EXPECT_NE(service->sockets[0][UdpService::kGroup1], nullptr);
  EXPECT_NE(service->sockets[1][UdpService::kGroup1], nullptr);
  EXPECT_EQ(service->sockets[2][UdpService::kUnicast], nullptr);
  EXPECT_EQ(service->sockets[3][UdpService::kUnicast], nullptr);
  std::string igmp = inBox({"cat", "/proc/net/igmp"});
  EXPECT_NE(igmp.find("eth0.5"), std::string::npos) << igmp;

  auto send = [&](const char *text, const char *dest) {
    CommandResult r = inLan({"socat", "-u", std::string("SYSTEM:echo ") + text,
                             std::string("UDP4-DATAGRAM:") + dest + ":5353,ip-multicast-if=192.0.2.1"});
    ASSERT_EQ(r.status, 0) << r.output;
  };
  ByteBuffer buffer;
  Connection *from = nullptr, *via = nullptr;
  // Both wait on slot 0: the group datagram is read first.
  send("unicast", "192.0.2.10");
  send("group", "224.0.0.251");
  ASSERT_EQ(service->receive(buffer, 500, &from, &via), 6);
  EXPECT_EQ(from, service->sockets[0][UdpService::kGroup1]);
  EXPECT_EQ(via, service->sockets[0][UdpService::kUnicast]);
  ASSERT_EQ(service->receive(buffer, 500, &from, &via), 8);
  EXPECT_EQ(from, service->sockets[0][UdpService::kUnicast]);

  // An address change reopens the unicast socket on the new address; a
  // wait without datagram leaves no outputs.
  ASSERT_EQ(eth.setAddress(ip("192.0.2.11")), 1);
  TaskMessage changed{0, MsgAddressChanged, 0, 0};
  ASSERT_EQ(service->post(&changed), 0);
  from = via = service->sockets[0][UdpService::kUnicast];
  EXPECT_EQ(service->receive(buffer, 50, &from, &via), -1);
  EXPECT_EQ(from, nullptr);
  EXPECT_EQ(via, nullptr);
  EXPECT_EQ(service->sockets[0][UdpService::kUnicast]->local.text(), "192.0.2.11");
  EXPECT_EQ(inBox({"cat", "/proc/net/igmp"}), igmp);
  send("moved", "192.0.2.11");
  ASSERT_EQ(service->receive(buffer, 500, &from, &via), 6);
  EXPECT_EQ(from, service->sockets[0][UdpService::kUnicast]);
  send("group", "224.0.0.251");
  ASSERT_EQ(service->receive(buffer, 500, &from, &via), 6);
  EXPECT_EQ(from, service->sockets[0][UdpService::kGroup1]);
}

// An IPv4/UDP packet from 192.0.2.10 to the broadcast address, by hand.
std::vector<uint8_t> udpBroadcast(uint16_t port, const std::string &payload) {
  std::vector<uint8_t> p(28 + payload.size(), 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64; // TTL
  p[9] = 17; // UDP
  const uint8_t source[4] = {192, 0, 2, 10};
  memcpy(&p[12], source, 4);
  memset(&p[16], 0xff, 4);
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2)
    sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  p[10] = static_cast<uint8_t>(~sum >> 8);
  p[11] = static_cast<uint8_t>(~sum);
  p[20] = p[22] = static_cast<uint8_t>(port >> 8);
  p[21] = p[23] = static_cast<uint8_t>(port);
  size_t udpLength = 8 + payload.size();
  p[24] = static_cast<uint8_t>(udpLength >> 8);
  p[25] = static_cast<uint8_t>(udpLength); // checksum 0: none
  memcpy(&p[28], payload.data(), payload.size());
  return p;
}

TEST_F(NetnsBox, PacketSocketsReadAndSendIpPacketsOnTheInterface) {
  addressEth0();
  Connection packets(nullptr, &eth, -1);
  ASSERT_TRUE(packets.open(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP)));
  EXPECT_EQ(packets.family, AF_PACKET);
  int index = packets.interfaceIndex();
  ASSERT_GT(index, 0);
  EtherAddress broadcast;
  broadcast.parse("ff:ff:ff:ff:ff:ff");
  ASSERT_EQ(packets.bindPacket(index, broadcast), 1);

  // A ping from lan arrives as an IPv4 ICMP packet.
  pid_t ping = spawnBackground(
      {"ip", "netns", "exec", box.lanNamespace(), "ping", "-c", "3", "-i", "0.2", "-W", "1", "192.0.2.10"});
  ByteBuffer buffer;
  int n = packets.readPacket(buffer, 300);
  ASSERT_GE(n, 28);
  EXPECT_EQ(buffer.data[0] >> 4, 4);
  EXPECT_EQ(buffer.data[9], 1); // ICMP
  waitpid(ping, nullptr, 0);

  // A UDP broadcast built here reaches a peer in lan.
  std::string got = box.runDir() + "/udp.out";
  pid_t peer = spawnBackground(
      {"ip", "netns", "exec", box.lanNamespace(), "socat", "-u", "UDP4-RECV:6767", "OPEN:" + got + ",creat"});
  ASSERT_GT(peer, 0);
  ASSERT_TRUE(box.waitFor(
      [&] {
        return inLan({"ss", "-Hlun", "sport = :6767"}).output.find("6767") != std::string::npos;
      },
      kNetnsWaitMs));
  std::vector<uint8_t> packet = udpBroadcast(6767, "raw\n");
  EXPECT_EQ(packets.sendPacket(packet.data(), static_cast<int>(packet.size()), false),
            static_cast<int>(packet.size()));
  EXPECT_TRUE(box.waitFor([&] { return readTextFile(got) == "raw\n"; }, kNetnsWaitMs)) << readTextFile(got);
  kill(peer, SIGTERM);
  waitpid(peer, nullptr, 0);
}

TEST_F(NetnsBox, TheGratuitousArpGoesOnTheWire) {
  addressEth0();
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
  ASSERT_EQ(eth.sendGratuitousArp(ip("192.0.2.10")), 1);
  ASSERT_TRUE(box.waitFor([&] { return readTextFile(out).find('\n') != std::string::npos; }, kNetnsWaitMs))
      << readTextFile(err);
  int status = 0;
  waitpid(capture, &status, 0);
  EXPECT_EQ(readTextFile(out), "2\t00:00:5e:00:53:01\t192.0.2.10\tff:ff:ff:ff:ff:ff\t192.0.2.10\n");
}

TEST_F(NetnsBox, AConnectToAnAddressNobodyAnswersEndsAtItsTimeOutWithoutSpinning) {
  addressEth0();
  Connection c(nullptr, &eth, -1);
  ASSERT_TRUE(c.open(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(c.setNonBlocking());
  c.peer = ip("192.0.2.99"); // in the subnet, but no host: no answer at all
  c.peer.setPort(80);
  int64_t start = steadyMs();
  int64_t cpu = threadCpuMs();
  EXPECT_EQ(c.connect(50), 0);
  // Ends at its limit, not at the kernel's own (minutes); the upper bound has
  // room for a busy machine.
  EXPECT_GE(steadyMs() - start, 490);
  EXPECT_LT(steadyMs() - start, 10000);
  EXPECT_LT(threadCpuMs() - cpu, 100);
}

TEST_F(NetnsBox, DriverStatisticsOfTheInterface) {
  ByteBuffer stats;
  ASSERT_EQ(eth.readEthtoolStats(stats), 1);
  ASSERT_GT(stats.length, 20);
  int n = (stats.length - 20) / 40;
  EXPECT_EQ(stats.length, 20 + 40 * n);
  // The veth driver's first statistic.
  EXPECT_STREQ(reinterpret_cast<char *>(stats.data + 12), "peer_ifindex");
  uint64_t peerIndex = 0;
  memcpy(&peerIndex, stats.data + 20 + 32 * n, sizeof peerIndex);
  EXPECT_GT(peerIndex, 0u);
  ByteBuffer missing;
  EXPECT_EQ(eth.readEthtoolStats(missing, "nosuch0"), 0);
}

TEST_F(NetnsBox, Ipv6AddressAndGatewayRouteComeAndGo) {
  FakeSettings settings({{"ipv6_auto", "off"},
                         {"ipv6_addr", "2001:db8::10"},
                         {"ipv6_plen", "64"},
                         {"ipv6_gate", "2001:db8:1::1"}});
  ASSERT_EQ(eth.bringUp(), 1);
  EXPECT_EQ(setIPv6Enabled(true), 1);
  EXPECT_EQ(inBox({"cat", "/proc/sys/net/ipv6/conf/all/disable_ipv6"}), "0\n");
  ASSERT_EQ(eth.applyIPv6Config(), 1);
  EXPECT_EQ(inBox({"cat", "/proc/sys/net/ipv6/conf/eth0/autoconf"}), "0\n");
  EXPECT_EQ(inBox({"cat", "/proc/sys/net/ipv6/conf/eth0/accept_ra"}), "0\n");
  EXPECT_NE(inBox({"ip", "-6", "addr", "show", "dev", "eth0"}).find("2001:db8::10/64"), std::string::npos);
  EXPECT_NE(inBox({"ip", "-6", "route"}).find("2001:db8:1::/64 dev eth0 metric 1"), std::string::npos)
      << inBox({"ip", "-6", "route"});
  // Everything off the link goes through the gateway.
  EXPECT_NE(inBox({"ip", "-6", "route"}).find("default via 2001:db8:1::1 dev eth0 metric 1"),
            std::string::npos)
      << inBox({"ip", "-6", "route"});

  // The web listing of the interface's routes, one with a next hop.
  ASSERT_EQ(inBox({"ip", "-6", "route", "add", "2001:db8:2::/64", "via", "fe80::1", "dev", "eth0"}), "");
  std::map<std::string, std::string> vars;
  ASSERT_EQ(eth.listIPv6Routes(
                [](void *context, const char *name, const char *value) {
                  (*static_cast<std::map<std::string, std::string> *>(context))[name] = value;
                },
                &vars),
            0);
  int count = atoi(vars["ipv6_gatelist_#"].c_str());
  EXPECT_EQ(static_cast<size_t>(count), vars.size() - 1);
  std::string all;
  for (const auto &v : vars)
    all += v.second + "\n";
  EXPECT_NE(all.find("2001:db8:1::/64 </td><td> ::"), std::string::npos) << all;
  EXPECT_NE(all.find("2001:db8:2::/64 </td><td> fe80::1"), std::string::npos) << all;

  EXPECT_EQ(eth.setIPv6GatewayRoute(false), 1);
  EXPECT_EQ(eth.setIPv6Address(false), 1);
  EXPECT_EQ(inBox({"ip", "-6", "addr", "show", "dev", "eth0"}).find("2001:db8::10"), std::string::npos);
  EXPECT_EQ(inBox({"ip", "-6", "route"}).find("2001:db8:1::/64"), std::string::npos);
  EXPECT_EQ(inBox({"ip", "-6", "route"}).find("default via 2001:db8:1::1"), std::string::npos)
      << inBox({"ip", "-6", "route"});
}

// The web listing of IPv6 routes names this interface's routes only: not
// those of another device (also not the loopback's), nor those of its own VLAN
// device, whose name begins with the interface's.
TEST_F(NetnsBox, TheIpv6RouteListingKeepsToItsInterface) {
  struct Route {
    const char *destination;
    std::vector<std::string> how; // the rest of "ip -6 route add <destination> ..."
    const char *listedAs;         // the listed value, "" when not listed
  };
  const Route routes[] = {
      {"2001:db8:2::/64", {"via", "fe80::1", "dev", "eth0"}, "2001:db8:2::/64 </td><td> fe80::1"},
      {"2001:db8:4::/64", {"dev", "eth0"}, "2001:db8:4::/64 </td><td> ::"},
      {"2001:db8:3::/64", {"dev", "other0"}, ""},
      {"2001:db8:7::/64", {"dev", "eth0.7"}, ""},
  };
  addressEth0();
  EXPECT_EQ(setIPv6Enabled(true), 1);
  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), ip("255.255.255.0"), ip("0.0.0.0"), 7), 1);
  // Another device of the box, with routes of its own.
  ASSERT_EQ(inBox({"ip", "link", "add", "other0", "type", "veth", "peer", "name", "other1"}), "");
  ASSERT_EQ(inBox({"ip", "link", "set", "other0", "up"}), "");
  for (const Route &r : routes) {
    std::vector<std::string> add = {"ip", "-6", "route", "add", r.destination};
    add.insert(add.end(), r.how.begin(), r.how.end());
    ASSERT_EQ(inBox(add), "") << r.destination;
  }
  std::map<std::string, std::string> vars;
  ASSERT_EQ(eth.listIPv6Routes(
                [](void *context, const char *name, const char *value) {
                  (*static_cast<std::map<std::string, std::string> *>(context))[name] = value;
                },
                &vars),
            0);
  std::string all;
  for (const auto &v : vars)
    all += v.first + "=" + v.second + "\n";
  for (const Route &r : routes) {
    SCOPED_TRACE(r.destination);
    std::string prefix = std::string(r.destination).substr(0, strlen(r.destination) - 3);
    if (*r.listedAs != '\0') {
      EXPECT_NE(all.find("=" + std::string(r.listedAs) + "\n"), std::string::npos) << all;
    } else {
      EXPECT_EQ(all.find(prefix), std::string::npos) << all;
    }
  }
  EXPECT_EQ(all.find("=::1/128 "), std::string::npos) << "the loopback's own route\n" << all;
  EXPECT_EQ(vars["ipv6_gatelist_#"], std::to_string(vars.size() - 1));
  eth.releaseAllSlots();
}

// Multicast filters are joined on the device of the VLAN asked for.
TEST_F(NetnsBox, MulticastMacsAreJoinedOnTheVlanDevice) {
  struct Case {
    const char *group;
    int vlanId;
    const char *mac;
    const char *joinedOn;
    const char *notOn;
  };
  const Case cases[] = {
      {"239.1.2.3", -1, "01:00:5e:01:02:03", "eth0", "eth0.7"},
      {"239.1.2.4", 7, "01:00:5e:01:02:04", "eth0.7", "eth0"},
  };
  addressEth0();
  ASSERT_EQ(eth.configureSlot(0, ip("198.51.100.10"), ip("255.255.255.0"), ip("0.0.0.0"), 7), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(eth.addMulticastMac(ip(c.group), c.vlanId), 1);
    EXPECT_NE(inBox({"ip", "maddr", "show", "dev", c.joinedOn}).find(c.mac), std::string::npos);
    EXPECT_EQ(inBox({"ip", "maddr", "show", "dev", c.notOn}).find(c.mac), std::string::npos);
  }
  eth.releaseAllSlots();
}

// Routes on a VLAN device take metric 5, as the kernel shows it; routes on
// the interface itself keep the kernel's default.
TEST_F(NetnsBox, RoutesOnAVlanDeviceHaveMetricFive) {
  FakeSettings settings({{"ip_mask", "255.255.255.0"}});
  addressEth0();
  ASSERT_EQ(ip("192.0.2.1").applyAsGateway(eth, true), 1);
  ASSERT_EQ(eth.configureSlot(4, ip("203.0.113.10"), ip("255.255.255.0"), ip("203.0.113.1"), 9), 1);
  std::string plain = inBox({"ip", "-4", "route", "show", "default", "dev", "eth0"});
  EXPECT_TRUE(std::regex_search(plain, std::regex("^default via 192\\.0\\.2\\.1 "))) << plain;
  EXPECT_EQ(plain.find("metric"), std::string::npos) << plain;
  std::string vlan = inBox({"ip", "-4", "route", "show", "default", "dev", "eth0.9"});
  EXPECT_TRUE(std::regex_search(vlan, std::regex("^default via 203\\.0\\.113\\.1 metric 5 "))) << vlan;
  eth.releaseAllSlots();
}

// The IPv4 VLAN set-up from the parameters: the management VLAN in slot 0,
// port VLANs in their slots, one MsgConfigChanged for a run that changed
// anything and none for a run that did not; a product without the feature
// changes nothing.
TEST_F(NetnsBox, VlanSetupFollowsTheParameters) {
  FakeSettings settings({{"sw_features", "131072"},
                         {"ip_addr", "192.0.2.10"},
                         {"ip_mask", "255.255.255.0"},
                         {"ip_gate", "0.0.0.0"},
                         {"ip4vlan_mgmt", "on"},
                         {"ip4vlan_mgmt_id", "7"},
                         {"ip4vlan_on_2", "on"},
                         {"ip4vlan_addr_2", "198.51.100.20"},
                         {"ip4vlan_mask_2", "255.255.255.0"},
                         {"ip4vlan_gate_2", "198.51.100.1"},
                         {"ip4vlan_id_2", "9"},
                         {"ip4vlan_on_3", "off"},
                         {"ip4vlan_addr_3", "203.0.113.30"},
                         {"ip4vlan_mask_3", "255.255.255.0"},
                         {"ip4vlan_gate_3", "0.0.0.0"},
                         {"ip4vlan_id_3", "11"},
                         {"ip4vlan_on_4", "off"},
                         {"ip4vlan_addr_4", "203.0.113.40"},
                         {"ip4vlan_mask_4", "255.255.255.0"},
                         {"ip4vlan_gate_4", "0.0.0.0"},
                         {"ip4vlan_id_4", "13"}});
  auto probe = std::make_shared<TaskProbe>();
  LambdaTask *listener = startServingTask("Probe", probe);
  ASSERT_GT(listener->taskId(), 0);
  auto configChanges = [&] {
    TaskMessage marker = {0, 0x1, 0, 0};
    size_t before = probe->handled.size();
    TaskRegistry::postById(listener->taskId(), &marker);
    EXPECT_TRUE(
        probe->waitFor([&] { return probe->handled.size() > before && probe->handled.back() == 0x1; }));
    std::lock_guard<std::mutex> guard(probe->lock);
    int n = 0;
    for (uint32_t code : probe->handled)
      n += (code & MsgConfigChanged) != 0;
    probe->handled.clear();
    return n;
  };
  addressEth0();
  configChanges();

  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 1);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0.7"}).find("192.0.2.10/24"), std::string::npos);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0.9"}).find("198.51.100.20/24"), std::string::npos);
  EXPECT_NE(inBox({"ip", "route", "show", "dev", "eth0.9"}).find("default via 198.51.100.1 metric 5"),
            std::string::npos)
      << inBox({"ip", "route"});
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.11"}).find("does not exist"), std::string::npos);
  EXPECT_EQ(eth.slot(0).vlanId, 7);
  EXPECT_EQ(eth.slot(2).vlanId, 9);

  // The same parameters again: nothing changes, nothing is broadcast.
  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 0);

  // VLAN 2 off, VLAN 3 on: slot 2 is released, slot 3 made; one broadcast.
  settings.set("ip4vlan_on_2", "off");
  settings.set("ip4vlan_on_3", "on");
  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 1);
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.9"}).find("does not exist"), std::string::npos);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0.11"}).find("203.0.113.30/24"), std::string::npos);
  EXPECT_EQ(eth.slot(2).address, 0u);

  // The last port's VLAN comes and goes like the others.
  settings.set("ip4vlan_on_4", "on");
  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 1);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0.13"}).find("203.0.113.40/24"), std::string::npos);
  settings.set("ip4vlan_on_4", "off");
  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 1);
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.13"}).find("does not exist"), std::string::npos);
  EXPECT_EQ(eth.slot(4).address, 0u);

  // The management VLAN off releases slot 0 and its device.
  settings.set("ip4vlan_mgmt", "off");
  ASSERT_EQ(eth.setupVlans(), 1);
  EXPECT_EQ(configChanges(), 1);
  EXPECT_NE(inBox({"ip", "link", "show", "eth0.7"}).find("does not exist"), std::string::npos);

  // Without the VLAN feature: 0, nothing changes, nothing is broadcast.
  settings.set("sw_features", "8192");
  settings.set("ip4vlan_on_3", "off");
  EXPECT_EQ(eth.setupVlans(), 0);
  EXPECT_EQ(configChanges(), 0);
  EXPECT_NE(inBox({"ip", "-4", "addr", "show", "dev", "eth0.11"}).find("203.0.113.30/24"), std::string::npos);
  eth.releaseAllSlots();
  EXPECT_TRUE(stopAllTasks());
}

} // namespace
