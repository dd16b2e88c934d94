// The mDNS responder of the daemon in the simulated box and the other hosts
// of its link: a host that holds the box's host name makes the box take
// "<name>-2.local" (its services follow, their instance name stays), and a
// query from an address on none of the subnets of the link it came over
// (the untagged network or a VLAN) gets no answer.
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "avahi_peer.h"
#include "box_harness.h"
#include "lan_host.h"

namespace {

// Sends an mDNS query for <host label>.local A from each source address
// given after the label, the box's address on the link and lan's own address
// there (which joins the group): a legacy one (an ephemeral port) to the
// box's address and one from port 5353 to the group; prints "<source>
// <count>" with the datagrams the box sent to that socket or to the group
// within 3 s.
const char *kQueryFrom = R"(
import select, socket, struct, sys, time
label, box, member = sys.argv[1].encode(), sys.argv[2], sys.argv[3]
name = bytes([len(label)]) + label + b'\x05local\x00'
def query(qid):
    return struct.pack('>HHHHHH', qid, 0, 1, 0, 0, 0) + name + struct.pack('>HH', 1, 1)
group = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
group.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
group.bind(('224.0.0.251', 5353))
group.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton('224.0.0.251') + socket.inet_aton(member))
for src in sys.argv[4:]:
    legacy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    legacy.bind((src, 0))
    legacy.sendto(query(0x4242), (box, 5353))
    multicast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    multicast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    multicast.bind((src, 5353))
    multicast.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
    multicast.sendto(query(0), ('224.0.0.251', 5353))
    count = 0
    end = time.time() + 3
    while time.time() < end:
        ready, _, _ = select.select([group, legacy], [], [], max(0, end - time.time()))
        for s in ready:
            data, peer = s.recvfrom(4000)
            if peer[0] == box:
                count += 1
    print(src, count, flush=True)
    legacy.close()
    multicast.close()
)";

class MdnsLinkBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail() << "\navahi:\n" << avahi.log();
    avahi.stop();
    box.stop();
  }
  std::vector<std::string> inLan(const std::vector<std::string> &args) { return lanArgv(box, args); }
  bool start(const std::vector<std::string> &params, const std::string &product = "plain") {
    fixture = std::make_unique<FixtureCopy>(product);
    EXPECT_TRUE(fixture->addParams(params)) << fixture->error();
    return startWithLanMulticast(box, fixture->path());
  }
  // The address dig gets for a name from the box (legacy query), or "".
  std::string digAddress(const std::string &name) {
    std::string out =
        runCommand(inLan({"dig", "+short", "+time=2", "+tries=1", "-p", "5353", "@192.0.2.10", name, "A"}),
                   20)
            .output;
    return out.rfind("192.0.2.10", 0) == 0 ? "192.0.2.10" : "";
  }

  std::unique_ptr<FixtureCopy> fixture;
  Box box;
  AvahiPeer avahi;
};

TEST_F(MdnsLinkBox, AHostHoldingTheHostNameMakesTheBoxTakeTheNextName) {
  ASSERT_TRUE(start({"bonjour = off"})) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs));
  // avahi holds nus-plain.local before the box's responder starts.
  ASSERT_NO_FATAL_FAILURE(avahi.start(box, "", "nus-plain"));
  ASSERT_NE(avahi.log().find("Host name is nus-plain.local"), std::string::npos) << avahi.log();
  ASSERT_TRUE(box.waitForListening(80, kBannerMs));
  std::string answer =
      runCommand(
          inLan({"curl", "-sS", "--max-time", "10", "--data",
                 "action=set&__bonjour=off&bonjour=on&bonjour_name=", kBoxUrl + "/network/bonjour.html"}),
          20)
          .output;
  CommandResult resolve;
  ASSERT_TRUE(box.waitFor(
      [&] {
        resolve = avahi.tool({"avahi-resolve", "-4", "-n", "nus-plain-2.local"});
        return resolve.output.find("nus-plain-2.local\t192.0.2.10") != std::string::npos;
      },
      kAnswerWaitMs))
      << resolve.output << "\n"
      << answer;
  // The services point to the new host name under their own instance name,
  // the one made from the product and default names.
  CommandResult browse;
  std::regex service("=;box-eth0;IPv4;([^;]*);_http\\._tcp;local;nus-plain-2\\.local;192\\.0\\.2\\.10;80;");
  std::smatch m;
  ASSERT_TRUE(box.waitFor(
      [&] {
        browse = avahi.tool({"avahi-browse", "-r", "-t", "-p", "-k", "_http._tcp"});
        return std::regex_search(browse.output, m, service);
      },
      kAnswerWaitMs))
      << browse.output;
  EXPECT_TRUE(std::regex_search(m[1].str(), std::regex("\\\\064nus-plain$"))) << m[1];
  // avahi keeps its name, and the box answers for its own one alone.
  EXPECT_EQ(avahi.log().find("conflict"), std::string::npos) << avahi.log();
  resolve = avahi.tool({"avahi-resolve", "-4", "-n", "nus-plain.local"});
  EXPECT_NE(resolve.output.find("nus-plain.local\t192.0.2.1\n"), std::string::npos) << resolve.output;
  EXPECT_EQ(digAddress("nus-plain-2.local"), "192.0.2.10");
  EXPECT_EQ(digAddress("nus-plain.local"), "");
  // The instance was never renamed: nothing to store.
  std::string params = readTextFile(box.root() + "/etc/params.dat");
  EXPECT_EQ(params.find("@nus-plain ("), std::string::npos) << params;
}

// A query from 203.0.113.9 (on no subnet of the box, though it comes over
// the cable) is neither answered by unicast nor by multicast; the same
// queries from 192.0.2.1 are.
TEST_F(MdnsLinkBox, AQueryFromOffTheLinkIsIgnored) {
  ASSERT_TRUE(start({"bonjour = on"})) << box.startOutput();
  ASSERT_TRUE(box.waitFor([&] { return digAddress("nus-plain.local") == "192.0.2.10"; }, kAnswerWaitMs));
  ASSERT_EQ(runCommand(inLan({"ip", "addr", "add", "203.0.113.9/24", "dev", "box-eth0"}), 10).status, 0);
  std::string out = runCommand(inLan({"python3", "-c", kQueryFrom, "nus-plain", "192.0.2.10", "192.0.2.1",
                                      "203.0.113.9", "192.0.2.1"}),
                               30)
                        .output;
  EXPECT_NE(out.find("203.0.113.9 0\n"), std::string::npos) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("192\\.0\\.2\\.1 (\\d+)"))) << out;
  EXPECT_GE(std::stoi(m[1]), 1) << out;
}

// On a port VLAN of the VLAN product (id 12, 198.51.100.20/24 on its own
// link, lan's end "v12") the link is the VLAN's subnet: a query from 198.51.100.1 is answered, one
// from 192.0.2.77 (the untagged network's subnet, but sent over the VLAN's
// link) is not.
TEST_F(MdnsLinkBox, OnAVlanOnlyAQueryFromItsOwnSubnetIsAnswered) {
  ASSERT_TRUE(start({"bonjour = on", "ip4vlan_on_2 = on", "ip4vlan_id_2 = 12",
                     "ip4vlan_addr_2 = 198.51.100.20", "ip4vlan_mask_2 = 255.255.255.0"},
                    "twophy"))
      << box.startOutput();
  // lan's end of the VLAN's link comes with the box's VLAN device.
  ASSERT_TRUE(box.waitFor(
      [&] {
        return runCommand(inLan({"ip", "link", "show", "v12"}), 10).status == 0;
      },
      kAnswerWaitMs));
  for (const char *address : {"198.51.100.1/24", "192.0.2.77/24"})
    ASSERT_EQ(runCommand(inLan({"ip", "addr", "add", address, "dev", "v12"}), 10).status, 0) << address;
  ASSERT_EQ(runCommand(inLan({"ip", "link", "set", "v12", "up"}), 10).status, 0);
  std::smatch m;
  std::string out;
  ASSERT_TRUE(box.waitFor(
      [&] {
        out = runCommand(inLan({"python3", "-c", kQueryFrom, "nus-twophy", "198.51.100.20", "198.51.100.1",
                                "198.51.100.1"}),
                         30)
                  .output;
        return std::regex_search(out, m, std::regex("198\\.51\\.100\\.1 ([1-9]\\d*)"));
      },
      kAnswerWaitMs))
      << out;
  out = runCommand(
            inLan({"python3", "-c", kQueryFrom, "nus-twophy", "198.51.100.20", "198.51.100.1", "192.0.2.77"}),
            30)
            .output;
  EXPECT_NE(out.find("192.0.2.77 0\n"), std::string::npos) << out;
}

} // namespace
