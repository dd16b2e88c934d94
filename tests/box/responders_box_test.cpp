// The datagram responders of the daemon in the simulated box against peers in
// "lan": SLP requests sent to the SLP group, the all-hosts group and the
// box's address; dig's one-shot mDNS queries; avahi-daemon browsing and
// resolving the box's services, and claiming the box's instance name so that
// the box renames. tshark decodes every packet the box sends.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdio.h>
#include <string>
#include <vector>

#include "avahi_peer.h"
#include "box_harness.h"
#include "lan_host.h"

namespace {

// Sends one SLP service request with this predicate from 192.0.2.1 to dest
// and prints each reply as "<source> <hex>" within 3 s.
const char *kSlpClient = R"(
import socket, struct, sys, time
dest, predicate = sys.argv[1], sys.argv[2].encode()
body = struct.pack('>H', 0) + struct.pack('>H', len(predicate)) + predicate
msg = struct.pack('>BBHBBHHH', 1, 1, 12 + len(body), 0x20, 0, 0x656e, 3, 0x4242) + body
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('192.0.2.1'))
s.bind(('192.0.2.1', 0))
s.sendto(msg, (dest, 427))
s.settimeout(3)
end = time.time() + 3
while time.time() < end:
    try:
        data, src = s.recvfrom(4000)
    except socket.timeout:
        break
    print(src[0], data.hex(), flush=True)
)";

class ResponderBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n"
                << box.logTail() << "\navahi:\n"
                << avahi.log() << "\ntshark:\n"
                << readTextFile(box.runDir() + "/tshark.out");
    avahi.stop();
    capture.stop();
    box.stop();
  }
  std::vector<std::string> inLan(const std::vector<std::string> &args) { return lanArgv(box, args); }
  // Starts the box with these parameter lines added, and the replaced ones
  // (an empty value removes the line).
  bool start(const std::vector<std::string> &params,
             const std::vector<std::pair<std::string, std::string>> &replaced = {}) {
    EXPECT_TRUE(fixture.addParams(params)) << fixture.error();
    if (!replaced.empty()) {
      EXPECT_TRUE(fixture.setParams(replaced)) << fixture.error();
    }
    return startWithLanMulticast(box, fixture.path());
  }
  // tshark on the cable, one line per mDNS or SLP packet of the box: source,
  // protocol and anything it found malformed.
  void startCapture(const std::string &filter = "src host 192.0.2.10 and udp") {
    std::string out = box.runDir() + "/tshark.out", err = box.runDir() + "/tshark.err";
    capture.start(
        {"sh", "-c",
         "exec ip netns exec \"$0\" tshark -l -i box-eth0 -f \"$3\" -T fields "
         "-E separator=';' -e frame.number -e _ws.col.Protocol -e _ws.malformed -e _ws.expert.severity "
         "-e _ws.expert.message -e _ws.col.Info >\"$1\" 2>\"$2\"",
         box.lanNamespace(), out, err, filter});
    ASSERT_TRUE(
        box.waitFor([&] { return readTextFile(err).find("Capture started") != std::string::npos; }, 30000))
        << readTextFile(err);
  }
  // Every captured packet decodes as mDNS or SRVLOC, none malformed.
  void expectWellFormedCapture(const char *protocol) {
    std::string out = readTextFile(box.runDir() + "/tshark.out");
    EXPECT_NE(out.find(protocol), std::string::npos) << out;
    std::regex line("^\\d+;([^;]*);([^;]*);([^;]*);([^;]*);");
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      std::string row = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? out.size() : end + 1;
      std::smatch m;
      if (!std::regex_search(row, m, line))
        continue;
      EXPECT_TRUE(m[1] == "MDNS" || m[1] == "SRVLOC") << row;
      EXPECT_EQ(m[2], "") << row;
      // No error (0x800000) of the dissector; its only warning (0x600000) is
      // the repeated query ID 0 of the probes, which it takes for a
      // retransmission.
      EXPECT_EQ(m[3].str().find("8388608"), std::string::npos) << row;
      if (m[3].str().find("6291456") != std::string::npos) {
        EXPECT_NE(m[4].str().find("etransmi"), std::string::npos) << row;
      }
    }
  }
  CommandResult inBox(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.boxNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, 30);
  }
  std::string slp(const std::string &dest, const std::string &predicate) {
    return runCommand(inLan({"python3", "-c", kSlpClient, dest, predicate}), 20).output;
  }

  FixtureCopy fixture;
  Box box;
  BackgroundPeer capture;
  AvahiPeer avahi;
};

// The hex of an SLP URL text.
std::string hex(const std::string &text) {
  std::string out;
  char b[3];
  for (unsigned char c : text) {
    snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

TEST_F(ResponderBox, SlpAnswersOnItsGroupsAndUnicastAndKeepsSilentForOthers) {
  ASSERT_TRUE(start({"bonjour = off"})) << box.startOutput();
  startCapture();
  const std::string url = "service:x-qelps://192.0.2.10;x-qel-name=nus-plain;x-qel-mode=prot;";
  for (const char *dest : {"224.0.1.22", "224.0.0.1", "192.0.2.10"}) {
    std::string out;
    // The responder may still be opening its sockets.
    ASSERT_TRUE(box.waitFor(
        [&] {
          out = slp(dest, "service:x-qelps:/DEFAULT//");
          return out.find("192.0.2.10 0102") != std::string::npos;
        },
        kAnswerWaitMs))
        << dest << ": " << out;
    // Reply header: the request's language, encoding and transaction id,
    // error 0, one URL with lifetime 10800.
    EXPECT_NE(out.find("656e00034242000000012a30"), std::string::npos) << out;
    EXPECT_NE(out.find(hex(url)), std::string::npos) << out;
    EXPECT_EQ(out.find(hex(";x-limited-access")), std::string::npos) << out;
  }
  EXPECT_EQ(slp("224.0.1.22", "service:x-qelps:/DEFAULT/X-QEL-NAME == other-box/"), "");
  // A named request for a new address while the box has a set one: refused.
  std::string refused =
      slp("192.0.2.10", "service:x-qelps:/DEFAULT/X-QEL-NAME == NUS-PLAIN,X-QEL-IP == 192.0.2.77/");
  EXPECT_NE(refused.find(hex(";x-limited-access")), std::string::npos) << refused;
  // Hostile datagrams leave it answering.
  runCommand(inLan({"python3", "-c",
                    "import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                    "for m in [b'\\x01\\x01\\x00\\x0a', b'\\x01\\x01\\xff\\xff' + b'\\x00'*12, "
                    "b'\\x01\\x01\\x00\\x10' + "
                    "b'\\x00'*8 + b'\\xff\\xff\\x00\\x00']: s.sendto(m, ('192.0.2.10', 427))"}),
             10);
  EXPECT_NE(slp("192.0.2.10", "service:x-qelps:/DEFAULT//").find("192.0.2.10 0102"), std::string::npos);
  expectWellFormedCapture("SRVLOC");
}

// A box that still has a link-local address takes the address, netmask and
// gateway a request naming it gives, keeps them in the parameter file and
// restarts to serve there.
TEST_F(ResponderBox, SlpGivesALinkLocalBoxTheAddressOfARequestNamingIt) {
  // Without an address the box takes a link-local one.
  ASSERT_TRUE(start({"bonjour = off"}, {{"ip_addr", ""}, {"ip_auto", "off"}})) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(std::regex("### ZeroConf IP:169\\.254\\."), kBannerMs).has_value());
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  const std::string params = box.root() + "/etc/params.dat";
  std::string file;
  // The responder may still be opening its sockets: the request is repeated
  // until the box has taken the address.
  ASSERT_TRUE(box.waitFor(
      [&] {
        slp("224.0.1.22", "service:x-qelps:/DEFAULT/X-QEL-NAME == NUS-PLAIN,X-QEL-IP == 192.0.2.77,"
                          "X-QEL-IPMASK == 255.255.255.0,X-QEL-IPGATE == 192.0.2.254/");
        file = readTextFile(params);
        return std::regex_search(file, std::regex("\\bip_addr = 192\\.0\\.2\\.77\\n"));
      },
      kAnswerWaitMs))
      << file;
  EXPECT_TRUE(std::regex_search(file, std::regex("\\bip_mask = 255\\.255\\.255\\.0\\n"))) << file;
  EXPECT_TRUE(std::regex_search(file, std::regex("\\bip_gate = 192\\.0\\.2\\.254\\n"))) << file;
  EXPECT_TRUE(std::regex_search(file, std::regex("\\bip_setby = slp\\n"))) << file;
  EXPECT_TRUE(box.waitForExit(30000).has_value()) << "no restart";
}

TEST_F(ResponderBox, DigAndAvahiFindTheServicesAndAConflictRenamesTheInstance) {
  ASSERT_TRUE(start({"bonjour = on", "bonjour_name = Printer room (2)"})) << box.startOutput();
  startCapture();
  // dig from an ephemeral port: a legacy query, answered by unicast with the
  // question as asked. This dig connects its socket to the server it asks,
  // so it takes no unicast answer to a query sent to the group: it asks the
  // box's address.
  std::string out;
  ASSERT_TRUE(box.waitFor(
      [&] {
        out = runCommand(inLan({"dig", "+time=2", "+tries=1", "-p", "5353", "@192.0.2.10", "_http._tcp.local",
                                "PTR"}),
                         20)
                  .output;
        return out.find("PTR\tPrinter\\032room\\032\\(2\\)._http._tcp.local.") != std::string::npos;
      },
      kAnswerWaitMs))
      << out;
  EXPECT_NE(out.find("status: NOERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
  EXPECT_NE(out.find("_http._tcp.local.\t\tIN\tPTR"), std::string::npos) << out;
  out = runCommand(inLan({"dig", "+time=2", "+tries=2", "-p", "5353", "@192.0.2.10", "nus-plain.local", "A"}),
                   20)
            .output;
  EXPECT_NE(out.find("nus-plain.local.\t60\tIN\tA\t192.0.2.10"), std::string::npos) << out;
  // A name the box does not hold gets no reply at all: an empty one would
  // tell dig that the name has no address.
  out = runCommand(
            inLan({"dig", "+time=2", "+tries=1", "-p", "5353", "@192.0.2.10", "other-host.local", "A"}), 20)
            .output;
  EXPECT_EQ(out.find("status:"), std::string::npos) << out;
  EXPECT_NE(out.find("timed out"), std::string::npos) << out;

  ASSERT_NO_FATAL_FAILURE(avahi.start(box, ""));
  CommandResult browse;
  ASSERT_TRUE(box.waitFor(
      [&] {
        browse = avahi.tool({"avahi-browse", "-a", "-r", "-t", "-p", "-k"});
        return browse.output.find("=;box-eth0;IPv4;Printer\\032room\\032\\0402\\041;_http._tcp;local;nus-"
                                  "plain.local;192.0.2.10;80;") != std::string::npos &&
               browse.output.find("_https._tcp;local;nus-plain.local;192.0.2.10;443;") != std::string::npos;
      },
      kAnswerWaitMs))
      << browse.output;
  CommandResult resolve = avahi.tool({"avahi-resolve", "-4", "-n", "nus-plain.local"});
  EXPECT_NE(resolve.output.find("nus-plain.local\t192.0.2.10"), std::string::npos) << resolve.output;

  // A second host publishes our instance name for _http with a greater SRV
  // (port 8080): the box loses the tie-break and renames, and stores the name.
  avahi.stopDaemon();
  ASSERT_NO_FATAL_FAILURE(
      avahi.start(box, "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>Printer room "
                       "(2)</name><service><type>_http._tcp</type><port>8080</port></service>"
                       "</service-group>\n"));
  // avahi probes its service after its start: a browse in that time would have
  // the box answer for the name while avahi probes it, and avahi, rightly,
  // would give way. So nothing asks before avahi is through.
  std::string avahiLog = box.runDir() + "/avahi.err";
  ASSERT_TRUE(box.waitFor(
      [&] {
        std::string log = readTextFile(avahiLog);
        return log.find("successfully established") != std::string::npos ||
               log.find("Service name conflict") != std::string::npos;
      },
      kAnswerWaitMs))
      << readTextFile(avahiLog);
  EXPECT_EQ(readTextFile(avahiLog).find("Service name conflict"), std::string::npos)
      << readTextFile(avahiLog);
  ASSERT_TRUE(box.waitFor(
      [&] {
        browse = avahi.tool({"avahi-browse", "-r", "-t", "-p", "-k", "_http._tcp"});
        return browse.output.find("=;box-eth0;IPv4;Printer\\032room\\032\\0403\\041;_http._tcp;local;nus-"
                                  "plain.local;192.0.2.10;80;") != std::string::npos;
      },
      kAnswerWaitMs))
      << browse.output;
  ASSERT_TRUE(box.waitFor(
      [&] {
        return readTextFile(box.root() + "/etc/params.dat").find("bonjour_name = Printer room (3)") !=
               std::string::npos;
      },
      kAnswerWaitMs))
      << readTextFile(box.root() + "/etc/params.dat");
  expectWellFormedCapture("MDNS");
}

// The box takes a new address (a ping to its MAC while it is link-local):
// with nobody asking, it announces the new A record, so that peers replace
// the old one in their caches; avahi, which had cached the link-local
// address, then finds it at its new one.
TEST_F(ResponderBox, ANewAddressIsAnnouncedAtOnce) {
  ASSERT_TRUE(start({"bonjour = on"}, {{"ip_addr", ""}, {"ip_auto", "on"}})) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(std::regex("### ZeroConf IP:169\\.254"), 30000));
  startCapture("udp port 5353 and (src net 169.254.0.0/16 or src host 203.0.113.7)");
  std::string captured = box.runDir() + "/tshark.out";
  // avahi learns the link-local address from the box's answer: the responder
  // runs, and avahi holds the old record in its cache.
  ASSERT_NO_FATAL_FAILURE(avahi.start(box, ""));
  CommandResult resolve;
  ASSERT_TRUE(box.waitFor(
      [&] {
        resolve = avahi.tool({"avahi-resolve", "-4", "-n", "nus-plain.local"});
        return resolve.output.find("nus-plain.local\t169.254.") != std::string::npos;
      },
      kAnswerWaitMs))
      << resolve.output;

  std::string link = inBox({"cat", "/sys/class/net/eth0/address"}).output;
  std::string mac = link.substr(0, link.find('\n'));
  ASSERT_EQ(runCommand(inLan({"ip", "neigh", "replace", "203.0.113.7", "lladdr", mac, "dev", "box-eth0",
                              "nud", "permanent"}),
                       10)
                .status,
            0);
  ASSERT_EQ(runCommand(inLan({"ip", "route", "add", "203.0.113.7/32", "dev", "box-eth0"}), 10).status, 0);
  ASSERT_TRUE(box.waitFor(
      [&] {
        runCommand(inLan({"ping", "-c", "1", "-W", "1", "203.0.113.7"}), 5);
        return inBox({"ip", "-4", "addr", "show", "dev", "eth0"}).output.find("inet 203.0.113.7/") !=
               std::string::npos;
      },
      kAnswerWaitMs));
  // Nothing asks the box: only an announcement carries the new address.
  ASSERT_TRUE(box.waitFor(
      [&] { return readTextFile(captured).find("A, cache flush 203.0.113.7") != std::string::npos; },
      kAnswerWaitMs))
      << readTextFile(captured);

  ASSERT_TRUE(box.waitFor(
      [&] {
        resolve = avahi.tool({"avahi-resolve", "-4", "-n", "nus-plain.local"});
        return resolve.output.find("nus-plain.local\t203.0.113.7") != std::string::npos;
      },
      kAnswerWaitMs))
      << resolve.output;
  expectWellFormedCapture("MDNS");
}

} // namespace
