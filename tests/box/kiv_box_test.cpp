// The KIV server of the simulated box, driven by the project's own client
// ("kiv") from the lan namespace. Each case is a client script; a box serves
// a whole table of cases. The client limit is tried on the plain product
// (4 ports, no devices), the card reader's port on the card-reader product
// and the two-PHY one; everything else on the two-PHY one (353, 8 ports,
// ports (first devpath number - 1) * 5 + second), with one simulated
// loopback device (fff0:0001) on every port and the ports set up as:
//   1 bound to the VLAN of port 1 (hidden from the untagged network)
//   2 key "secret12345"        3 id list "1234:abcd,fff0:0001"
//   4 TLS only                 5 key access without a key value
//   6 id list in upper case    7 tag "printer"         8 no rules
// In a script "{rN}" stands for the row of port N's device, "{xN}" for the
// same as two hex digits and "{mN}" for that row's bit in the used-devices
// map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kListenMs = 30000;
constexpr int kScanMs = 15000;
const char kBoxAddress[] = "192.0.2.10";

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A box of the two-PHY product with extra parameter lines, its devices and
// the row of each port's device.
class KivBox {
public:
  ~KivBox() {
    if (box)
      box->stop();
  }

  // Starts the box, plugs a loopback device on each of the ports and waits
  // until they are listed and the KIV port accepts; "" or what went wrong.
  std::string start(const std::vector<std::string> &params, const std::vector<int> &ports,
                    const std::string &product = "twophy") {
    fixture = std::make_unique<FixtureCopy>(product);
    // The TLS listener serves with the box's self-signed pair.
    if (!fixture->addCertificatePair("kiv-box") || !fixture->addParams(params))
      return fixture->error();
    box = std::make_unique<Box>();
    BoxOptions options;
    options.fixture = fixture->path();
    if (!box->start(options))
      return box->startOutput();
    if (!box->waitForStderr(kBanner, kBannerMs))
      return "no start banner";
    for (int port : ports) {
      std::string devpath = std::to_string((port - 1) / 5 + 1) + "." + std::to_string((port - 1) % 5 + 1);
      std::string answer = box->control({"plug", "loopback", "1", devpath, "KIV-" + std::to_string(port)});
      if (answer.compare(0, 3, "ok ") != 0)
        return "plug " + devpath + ": " + answer;
    }
    if (!box->waitFor([&] { return readRows(ports.size()); }, kScanMs))
      return "devices not listed: " + box->control({"usb-table"});
    if (!box->waitFor([&] { return run("hello\n").status == 0; }, kListenMs))
      return "the KIV port does not answer: " + run("hello\n").output;
    return "";
  }

  // Runs a client script (placeholders filled in) in the lan namespace;
  // with a copy file, its output also goes there line by line as it comes.
  CommandResult run(const std::string &script, int timeoutSeconds = 60, const std::string &copy = "") {
    std::string text = script;
    for (const auto &pr : rows) {
      text = replaceAll(text, "{r" + std::to_string(pr.first) + "}", std::to_string(pr.second));
      char mask[16];
      snprintf(mask, sizeof mask, "0x%x", pr.second < 32 ? 1u << pr.second : 0u);
      text = replaceAll(text, "{m" + std::to_string(pr.first) + "}", mask);
      snprintf(mask, sizeof mask, "%02x", pr.second);
      text = replaceAll(text, "{x" + std::to_string(pr.first) + "}", mask);
    }
    std::string file = fixture->path() + "/case.kiv";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr)
      return {};
    fputs(text.c_str(), f);
    fclose(f);
    std::vector<std::string> argv = {"ip",    "netns",  "exec",      box->lanNamespace(),
                                     VYM_KIV, "--host", kBoxAddress, "--timeout",
                                     "3000",  "script", file};
    if (copy.empty())
      return runCommand(argv, timeoutSeconds);
    std::string line;
    for (const std::string &word : argv)
      line += "'" + word + "' ";
    return runCommand({"bash", "-o", "pipefail", "-c", line + "| tee '" + copy + "'"}, timeoutSeconds);
  }

  Box &get() { return *box; }
  // Reads the rows of the present devices again (after a re-plug); false
  // while fewer than want are listed.
  bool refreshRows(size_t want) { return readRows(want); }

private:
  // Reads the port -> row map from the simulator's table; true once every
  // device is present.
  bool readRows(size_t want) {
    std::string t = box->control({"usb-table"});
    std::map<int, int> found;
    std::regex entry("row=(\\d+) state=present[^|]*port=(\\d+)");
    for (std::sregex_iterator it(t.begin(), t.end(), entry), end; it != end; ++it)
      found[atoi((*it)[2].str().c_str())] = atoi((*it)[1].str().c_str());
    if (found.size() < want)
      return false;
    rows = found;
    return true;
  }

  std::unique_ptr<FixtureCopy> fixture;
  std::unique_ptr<Box> box;
  std::map<int, int> rows;
};

struct KivCase {
  const char *name;
  const char *script;
  // When set, the TLS text of the latest TLS client ("kiv-ssl", unescaped)
  // must match this after the script.
  const char *tlsText = nullptr;
};

std::string caseName(const ::testing::TestParamInfo<KivCase> &info) {
  return info.param.name;
}

// The text of an answer field with its %HH escapes undone.
std::string unescaped(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One box for the whole table of access cases.
class KivAccess : public ::testing::TestWithParam<KivCase> {
protected:
  static void SetUpTestSuite() {
    shared = new KivBox();
    startError = shared->start({"kiv_2vlan_1 = 1", "kiv_accctrl_2 = key", "kiv_keyval_2 = secret12345",
                                "kiv_accctrl_3 = ids", "kiv_vendprodIDs_3 = 1234:abcd,fff0:0001",
                                "kiv_sec_4 = on", "kiv_accctrl_5 = key", "kiv_accctrl_6 = ids",
                                "kiv_vendprodIDs_6 = FFF0:0001", "kiv_tag_7 = printer", "kiv_heartbeat = 0"},
                               {1, 2, 3, 4, 5, 6, 7, 8});
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override { ASSERT_EQ(startError, "") << (shared ? shared->get().logTail() : ""); }

  static KivBox *shared;
  static std::string startError;
};

KivBox *KivAccess::shared = nullptr;
std::string KivAccess::startError;

TEST_P(KivAccess, ScriptHolds) {
  CommandResult r = shared->run(GetParam().script);
  EXPECT_EQ(r.status, 0) << r.output << "\n" << shared->get().logTail();
  if (GetParam().tlsText != nullptr) {
    std::string answer = shared->get().control({"kiv-ssl"});
    ASSERT_EQ(answer.compare(0, 5, "text="), 0) << answer;
    EXPECT_TRUE(std::regex_search(unescaped(answer.substr(5)), std::regex(GetParam().tlsText))) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Box, KivAccess,
    ::testing::Values(
        KivCase{"HelloAnswersVersionAndRowsAndLegacyCommandsFail",
                "hello 5\n"
                "expect word0=0 code=0x101b tag=5 length=8 status=0 error=0 payload=006b0000006f0028\n"
                "version 9\n"
                "expect code=0x1001 tag=9 status=3 error=3 payload=006b0000006f\n"
                "old-list\n"
                "expect code=0x1002 status=3 error=3 length=0\n"},
        KivCase{"ListWithoutKeysHidesKeyAndVlanPorts", "hello 5\n"
                                                       "list\n"
                                                       "expect status=0 count=6 ports=3,4,5,6,7,8\n"},
        KivCase{"CryptKeyCountsEightCharactersAndTheFirstEntryDecides", "hello 5\n"
                                                                        "list 2=secret12345\n"
                                                                        "expect count=7 ports=2,3,4,5,6,7,8\n"
                                                                        "list 2=secret12\n"
                                                                        "expect ports=2,3,4,5,6,7,8\n"
                                                                        "list 2=secret1X\n"
                                                                        "expect ports=3,4,5,6,7,8\n"
                                                                        "list 2=wrong 2=secret12345\n"
                                                                        "expect ports=3,4,5,6,7,8\n"
                                                                        "hello 0x12345678\n"
                                                                        "list 2=secret12345\n"
                                                                        "expect ports=2,3,4,5,6,7,8\n"},
        KivCase{"Sha1KeyCountsEveryCharacter", "hello 7\n"
                                               "list sha1 2=secret12345\n"
                                               "expect ports=2,3,4,5,6,7,8\n"
                                               "list sha1 2=secret12\n"
                                               "expect ports=3,4,5,6,7,8\n"},
        KivCase{"MoreThanTwentyEntriesFailEveryKeyPort", "hello 5\n"
                                                         "list 2=secret12345 2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x "
                                                         "2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x 2=x\n"
                                                         "expect ports=3,4,5,6,7,8\n"},
        // Only lengths 1 to 444 announce a key list; with any other the
        // request has no body and lists the ports without keys.
        KivCase{"LengthsOutsideTheKeyListRangeListWithoutKeys", "hello 5\n"
                                                                "cmd 29 length=445\n"
                                                                "expect status=0 ports=3,4,5,6,7,8\n"
                                                                "cmd 29 length=0xffffffff\n"
                                                                "expect status=0 ports=3,4,5,6,7,8\n"
                                                                "expect-open\n"},
        KivCase{"KeyListOfTheWrongLengthEndsTheConnection",
                "send 29 51454c02000000000000000000000000000000000000000000000000 length=27\n"
                "expect-closed\n"},
        KivCase{"KeyListWithAWrongMagicEndsTheConnection", "send 29 51454d00\n"
                                                           "expect-closed\n"},
        KivCase{"UnknownCommandsEndTheConnection", "open c0\nsend 0\nexpect-closed\n"
                                                   "open c10\nsend 10\nexpect-closed\n"
                                                   "open c14\nsend 14\nexpect-closed\n"
                                                   "open c15\nsend 15\nexpect-closed\n"
                                                   "open c17\nsend 17\nexpect-closed\n"
                                                   "open c19\nsend 19\nexpect-closed\n"
                                                   "open c28\nsend 28\nexpect-closed\n"
                                                   "open c30\nsend 30\nexpect-closed\n"},
        KivCase{"IgnoredCommandsGetNoReplyAndTheNextIsServed",
                "send 7 tag=70\n"
                "send 3 tag=30\n"
                "send 18 tag=18\n"
                "send 20 tag=20\n"
                "heartbeat 0a0b0c0d\n"
                "expect code=0x1010 status=0 payload=0a0b0c0d\n"
                "expect-silent 70 300\n"
                "expect-silent 30 100\n"},
        KivCase{"AHeaderSplitInTwoIsStillOneRequest", "raw-split 00000000000000100000000500000004 6 300\n"
                                                      "raw 01020304\n"
                                                      "reply 5\n"
                                                      "expect code=0x1010 status=0 payload=01020304\n"},
        KivCase{"TagsNameAndUsed", "tags\n"
                                   "expect code=0x1016 status=0 tags=7=printer\n"
                                   "name\n"
                                   "expect code=0x1018 status=0\n"
                                   "used\n"
                                   "expect code=0x1017 status=0 bitmap=0\n"},
        KivCase{"ConnectAndStatus", "hello 1\n"
                                    "status {r5} 5\n"
                                    "expect status=0 word=0 length=4\n"
                                    "connect {r5} 5 alice\n"
                                    "expect code=0x1019 status=0 error=0 length=0\n"
                                    "status {r5} 5\n"
                                    "expect status=0 word=1 address=192.0.2.1\n"
                                    "used\n"
                                    "expect bitmap={m5}\n"},
        KivCase{"ReleaseGivesTheDeviceBack", "connect {r2} 2\n"
                                             "expect status=0\n"
                                             "release {r2} 2\n"
                                             "expect code=0x1006 status=0 error=0\n"
                                             "status {r2} 2\n"
                                             "expect word=0\n"
                                             "release 39 2\n"
                                             "expect status=3 error=19\n"},
        KivCase{"ABadRowAndPortPairIsRefused", "connect 39 8\n"
                                               "expect status=3 error=19\n"
                                               "connect {r8} 7\n"
                                               "expect status=3 error=19\n"
                                               "status 39 8\n"
                                               "expect status=3 error=19 length=0\n"},
        KivCase{"ReconnectKeepsTheDeviceWithoutAMessage", "connect {r7} 7\n"
                                                          "expect status=0\n"
                                                          "connect {r7} 7\n"
                                                          "expect status=0\n"
                                                          "expect-no-event 500\n"
                                                          "status {r7} 7\n"
                                                          "expect word=1\n"},
        KivCase{"TakeoverSendsMessage17ToTheOldOwner", "open a\n"
                                                       "connect {r8} 8 a\n"
                                                       "expect status=0\n"
                                                       "open b\n"
                                                       "connect {r8} 8 b\n"
                                                       "expect status=0\n"
                                                       "use a\n"
                                                       "expect-event 17 {r8} 8\n"
                                                       "use b\n"
                                                       "status {r8} 8\n"
                                                       "expect word=1\n"},
        // The TLS text names the protocol and the cipher of the TLS client.
        KivCase{"TlsOnlyPortRefusesPlainAndTakesTls",
                "status {r4} 4\n"
                "expect word=2\n"
                "connect {r4} 4\n"
                "expect status=5 error=13\n"
                "open t tls version=tls1.2 ciphers=ECDHE-RSA-AES128-GCM-SHA256\n"
                "connect {r4} 4\n"
                "expect status=0 error=0\n"
                "status {r4} 4\n"
                "expect word=3\n",
                "^TLSv1\\.2 ECDHE-RSA-AES128-GCM-SHA256 +TLSv1\\.2 +Kx=ECDH +Au=RSA"},
        KivCase{"TakeoverHappensEvenWhenTheNewClientIsRefused", "open a tls\n"
                                                                "connect {r4} 4\n"
                                                                "expect status=0\n"
                                                                "open b\n"
                                                                "connect {r4} 4\n"
                                                                "expect status=5 error=13\n"
                                                                "use a\n"
                                                                "expect-event 17 {r4} 4\n"
                                                                "use b\n"
                                                                "status {r4} 4\n"
                                                                "expect word=2\n"},
        KivCase{"IdListIsACaseSensitiveMatch", "connect {r3} 3\n"
                                               "expect status=0\n"
                                               "status {r6} 6\n"
                                               "expect word=5\n"
                                               "connect {r6} 6\n"
                                               "expect status=5 error=14\n"},
        KivCase{"VlanBoundPortIsHiddenButConnects", "list\n"
                                                    "expect ports=3,4,5,6,7,8\n"
                                                    "connect {r1} 1\n"
                                                    "expect status=0\n"},
        KivCase{"ConnectionsWithoutAClientHelloStallNobody", "open idle1 port=9443\n"
                                                             "open idle2 port=9443\n"
                                                             "open main\n"
                                                             "hello\n"
                                                             "expect status=0\n"
                                                             "open t tls\n"
                                                             "hello\n"
                                                             "expect status=0\n"},
        // A client that sends requests without reading the replies fills its
        // socket; its task waits, nobody else does.
        KivCase{"AClientThatStopsReadingStallsNobody", "open a\n"
                                                       "stop-reading\n"
                                                       "expect written=stalled\n"
                                                       "open b\n"
                                                       "hello\n"
                                                       "expect status=0\n"
                                                       "list\n"
                                                       "expect status=0\n"},
        KivCase{"HeartbeatZeroKeepsAnIdleConnection", "hello\n"
                                                      "sleep 6000\n"
                                                      "expect-open\n"}),
    caseName);

// The client limit (twice the ports: 16 here) and the heartbeat, in a box of
// their own: every connection counts, and the heartbeat ends idle ones.
class KivClients : public ::testing::Test {
protected:
  void SetUp() override {}
  KivBox box;
};

// The plain product has 4 ports: at most 2 * 4 + 1 clients at a time.
TEST_F(KivClients, TheNinthClientIsServedTheTenthClosedAndIdleOnesEnd) {
  ASSERT_EQ(box.start({"kiv_heartbeat = 1"}, {}, "plain"), "") << box.get().logTail();
  std::string script;
  for (int i = 1; i <= 9; ++i)
    script += "open c" + std::to_string(i) + "\nhello\nexpect status=0\n";
  script += "open c10\nexpect-closed 2000\n";
  // The heartbeat of 1 s ends a connection without requests between 1 and
  // 6 s after its last one (the server checks in 5-second rounds); a request
  // before that keeps it.
  script += "use c9\nsleep 900\nexpect-open\nexpect-closed 9000\n";
  CommandResult r = box.run(script);
  EXPECT_EQ(r.status, 0) << r.output << "\n" << box.get().logTail();
}

// Sockets on the TLS port that never say hello are no clients: with as many
// of them as there are client places, a plain client and a TLS client are
// served. They come from three hosts other than the clients' (each host has
// its share of the places of connections before their first request).
TEST_F(KivClients, SilentTlsSocketsGiveWayToClientsAtTheLimit) {
  ASSERT_EQ(box.start({}, {}, "plain"), "") << box.get().logTail();
  std::string script;
  for (int i = 1; i <= 9; ++i) {
    const std::string source = "192.0.2." + std::to_string(40 + (i + 2) / 3);
    if (i % 3 == 1) {
      CommandResult added = runCommand(
          {"ip", "-n", box.get().lanNamespace(), "addr", "add", source + "/24", "dev", "box-eth0"}, 10);
      ASSERT_EQ(added.status, 0) << source;
    }
    script += "open idle" + std::to_string(i) + " port=9443 source=" + source + "\n";
  }
  script += "open plain\nhello\nexpect status=0\nopen t tls\nhello\nexpect status=0\n";
  CommandResult r = box.run(script);
  EXPECT_EQ(r.status, 0) << r.output << "\n" << box.get().logTail();
}

// The simulator's USBDEVFS_RESET count of the device at 1-2.3 (port 8), -1
// when the answer has none.
int resetsOfPort8(Box &box) {
  std::smatch m;
  std::string answer = box.control({"usb-counters", "1", "2.3"});
  return std::regex_search(answer, m, std::regex("^resets=(\\d+) ")) ? atoi(m[1].str().c_str()) : -1;
}

// The device number of the present device at 1-2.3 (port 8), -1 when none.
int deviceOfPort8(Box &box) {
  std::smatch m;
  std::string t = box.control({"usb-table"});
  return std::regex_search(t, m, std::regex("state=(?:present|in use) bus=1 dev=(\\d+) devpath=2\\.3 "))
             ? atoi(m[1].str().c_str())
             : -1;
}

// A client that goes without a word gives its devices back, reset once, also
// when the reset fails; a device unplugged while a transfer waits ends the
// transfer with the device's error, and the owner is told with message 17.
TEST_F(KivClients, AVanishedClientsDeviceIsResetAndComesBackAndAnUnplugEndsAWaitingTransfer) {
  ASSERT_EQ(box.start({}, {8}), "") << box.get().logTail();
  auto givenBack = [&] { return box.run("status {r8} 8\nexpect word=0\n").status == 0; };
  for (const char *failing : {"off", "on"}) {
    SCOPED_TRACE(std::string("reset fails: ") + failing);
    ASSERT_EQ(box.get().control({"usb-reset-fails", "1", "2.3", failing}), "ok");
    int resets = resetsOfPort8(box.get());
    ASSERT_GE(resets, 0) << box.get().control({"usb-counters", "1", "2.3"});
    int device = deviceOfPort8(box.get());
    CommandResult r = box.run("connect {r8} 8\nexpect status=0\nstatus {r8} 8\nexpect word=1\nhangup\n");
    ASSERT_EQ(r.status, 0) << r.output;
    if (std::string(failing) == "on") {
      // A reset that fails powers the port off for a second: the hub loses
      // the device and finds it again with a new number.
      EXPECT_TRUE(box.get().waitFor(
          [&] { return deviceOfPort8(box.get()) > 0 && deviceOfPort8(box.get()) != device; }, 15000))
          << box.get().control({"usb-table"});
      ASSERT_TRUE(box.get().waitFor([&] { return box.refreshRows(1); }, 5000))
          << box.get().control({"usb-table"});
      EXPECT_TRUE(box.get().waitFor(givenBack, 5000)) << box.run("status {r8} 8\n").output;
      continue;
    }
    EXPECT_TRUE(box.get().waitFor(givenBack, 5000)) << box.run("status {r8} 8\n").output;
    EXPECT_EQ(resetsOfPort8(box.get()), resets + 1);
  }
  ASSERT_EQ(box.get().control({"usb-reset-fails", "1", "2.3", "off"}), "ok");
  CommandResult r;

  std::string progress = box.get().runDir() + "/unplug-case.out";
  std::thread client([&] {
    r = box.run("connect {r8} 8\nexpect status=0\nbulk-in {r8} 8 0x81 100 tag=5 async\nwait 5\n"
                "expect complete=1 status=3\nexpect-event 17 {r8} 8\n",
                60, progress);
  });
  // Unplugged once the transfer is on its way.
  bool submitted =
      box.get().waitFor([&] { return readTextFile(progress).find("sent=5") != std::string::npos; }, 5000);
  EXPECT_EQ(box.get().control({"unplug", "1", "2.3"}), "ok");
  client.join();
  ASSERT_TRUE(submitted) << readTextFile(progress);
  EXPECT_EQ(r.status, 0) << r.output << "\n" << box.get().logTail();
}

// The whole chain of a release on a per-port LED product: the client's
// connect lights port 8's second LED and names the owner; its vanishing gives
// the device back, the port is powered off for kiv_poffdura_8 (3 s), the
// simulated hub loses the device and finds it again with a new number once
// power is back, and the port shows its first LED again.
TEST_F(KivClients, AReleasedPortIsPoweredOffForItsPauseAndTheDeviceComesBackRenumbered) {
  ASSERT_EQ(box.start({"kiv_poffdura_8 = 30"}, {8}), "") << box.get().logTail();
  Box &b = box.get();
  int before = deviceOfPort8(b);
  ASSERT_GT(before, 0) << b.control({"usb-table"});
  const uint32_t firstLed = 0x100u << 7, secondLed = 0x10000u << 7;
  auto lit = [&](uint32_t bits) {
    std::smatch m;
    std::string t = b.control({"gpio-leds"});
    return std::regex_search(t, m, std::regex("lit=0x([0-9a-f]+)")) &&
           (strtoul(m[1].str().c_str(), nullptr, 16) & (firstLed | secondLed)) == bits;
  };
  EXPECT_TRUE(b.waitFor([&] { return lit(firstLed); }, 5000)) << b.control({"gpio-leds"});
  CommandResult r;
  std::string progress = b.runDir() + "/poweroff-case.out";
  std::thread client([&] {
    r = box.run("connect {r8} 8\nexpect status=0\nstatus {r8} 8\nexpect word=1\nsleep 3000\nhangup\n", 60,
                progress);
  });
  EXPECT_TRUE(b.waitFor([&] { return lit(secondLed); }, 10000)) << b.control({"gpio-leds"});
  client.join();
  ASSERT_EQ(r.status, 0) << r.output;
  // Powered off: the output of port 8 (bit 7) is off and the device gone.
  EXPECT_TRUE(b.waitFor([&] { return b.control({"port-power"}) == "off=8"; }, 5000))
      << b.control({"port-power"}) << " " << b.control({"gpio-outputs"});
  EXPECT_TRUE(b.waitFor([&] { return deviceOfPort8(b) > 0 && deviceOfPort8(b) != before; }, 15000))
      << b.control({"usb-table"});
  // The pause ends: the port is powered again (a device listed again may be
  // seen a moment before the power record says so).
  EXPECT_TRUE(b.waitFor([&] { return b.control({"port-power"}) == "off=none"; }, 15000))
      << b.control({"port-power"}) << " " << b.control({"gpio-outputs"});
  EXPECT_TRUE(b.waitFor([&] { return lit(firstLed); }, 5000)) << b.control({"gpio-leds"});
}

// Port 1 is the card reader's on the card-reader product only: there its
// device is listed while a memory card is in, and always when the board
// cannot tell (its card-detect request fails); connecting by row and port
// does not look at the card; the supervisor shows the card in the first
// device row. The two-PHY product's driver knows no card detect: its port-1
// device is listed with no card in, like any other.
TEST_F(KivClients, Port1IsHiddenWithoutACardOnlyOnTheCardReaderProduct) {
  struct CardCase {
    const char *name;
    std::vector<std::string> command;
    const char *script;
    const char *firstRowMaker; // usb_manu_1 afterwards; null: not looked at
  };
  struct ProductCase {
    const char *product;
    std::vector<int> ports;
    std::vector<CardCase> cases;
  };
  const ProductCase products[] = {
      {"cardreader",
       {1, 3},
       {
           {"card in", {"gpio-card", "1"}, "list\nexpect status=0 count=2 ports=1,3\n", "CardReader"},
           {"card out",
            {"gpio-card", "0"},
            "list\nexpect status=0 count=1 ports=3\nconnect {r1} 1\nexpect status=0\nhangup\n",
            "-"},
           {"card detection fails",
            {"gpio-fail", "0x80040aaf", "-1"},
            "list\nexpect status=0 count=2 ports=1,3\n",
            nullptr},
       }},
      {"twophy",
       {1, 8},
       {
           {"no card", {"gpio-card", "0"}, "list\nexpect status=0 count=2 ports=1,8\n", nullptr},
       }},
  };
  for (const ProductCase &p : products) {
    SCOPED_TRACE(p.product);
    KivBox productBox;
    ASSERT_EQ(productBox.start({}, p.ports, p.product), "") << productBox.get().logTail();
    Box &b = productBox.get();
    for (const CardCase &c : p.cases) {
      SCOPED_TRACE(c.name);
      std::string answer = b.control(c.command);
      ASSERT_NE(answer.compare(0, 5, "error"), 0) << answer;
      CommandResult r = productBox.run(c.script);
      EXPECT_EQ(r.status, 0) << r.output << "\n" << b.logTail();
      if (c.firstRowMaker != nullptr) {
        std::string want = std::string("usb_manu_1=") + c.firstRowMaker;
        EXPECT_TRUE(b.waitFor(
            [&] {
              return b.control({"param", "usb_manu_1"}) == want;
            },
            kScanMs))
            << b.control({"param", "usb_manu_1"});
      }
    }
  }
}

// Transfers through the box's URB engine to the simulated devices: the bulk
// loopback device (a FIFO that keeps transfer boundaries, endpoints 0x01 and
// 0x81) on port 8 and the isochronous device (0x82 IN, 0x02 OUT, 192-byte
// packets) on port 7. Each case connects what it uses; its connection's end
// gives the devices back before the next case connects them again.
class KivTransfers : public ::testing::TestWithParam<KivCase> {
protected:
  static void SetUpTestSuite() {
    shared = new KivBox();
    startError = shared->start({}, {8});
    if (startError.empty()) {
      std::string answer = shared->get().control({"plug", "iso", "1", "2.2", "ISO-7"});
      if (answer.compare(0, 3, "ok ") != 0)
        startError = "plug iso: " + answer;
      else if (!shared->get().waitFor(
                   [] { return shared->run("status {r8} 8\nstatus 1 7\nexpect word=0\n").status == 0; },
                   kScanMs))
        startError = "the isochronous device is not listed as row 1";
    }
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  void SetUp() override { ASSERT_EQ(startError, "") << (shared ? shared->get().logTail() : ""); }

  static KivBox *shared;
  static std::string startError;
};

KivBox *KivTransfers::shared = nullptr;
std::string KivTransfers::startError;

TEST_P(KivTransfers, ScriptHolds) {
  // The device of the previous case is given back when its client goes.
  ASSERT_TRUE(shared->get().waitFor(
      [] { return shared->run("status {r8} 8\nexpect word=0\nstatus 1 7\nexpect word=0\n").status == 0; },
      5000));
  CommandResult r = shared->run(GetParam().script);
  EXPECT_EQ(r.status, 0) << r.output << "\n" << shared->get().logTail();
}

INSTANTIATE_TEST_SUITE_P(
    Box, KivTransfers,
    ::testing::Values(
        KivCase{"BulkInOf150000ComesInThreePieces", "connect {r8} 8\n"
                                                    "expect status=0\n"
                                                    "config {r8} 8 1\n"
                                                    "expect status=0\n"
                                                    "bulk-out {r8} 8 0x01 150000\n"
                                                    "expect status=0 codes=0x1008 lengths=0 bytes=0\n"
                                                    "bulk-in {r8} 8 0x81 150000\n"
                                                    "expect status=0 codes=0x101c,0x101c,0x1008 "
                                                    "lengths=65536,65536,18928 pattern=1\n"},
        KivCase{"AShortPieceEndsTheTransfer",
                "connect {r8} 8\n"
                "bulk-out {r8} 8 0x01 70000\n"
                "expect status=0\n"
                "bulk-in {r8} 8 0x81 150000\n"
                "expect status=0 codes=0x101c,0x1008 lengths=65536,4464 pattern=1\n"},
        KivCase{"OutInTwoPiecesIsReportedOnce", "connect {r8} 8\n"
                                                "bulk-out {r8} 8 0x01 131072\n"
                                                "expect status=0 pieces=1 codes=0x1008\n"
                                                "bulk-in {r8} 8 0x81 131072\n"
                                                "expect status=0 codes=0x101c,0x1008 bytes=131072 pattern=1\n"
                                                "bulk-out {r8} 8 0x01 0\n"
                                                "expect status=0 codes=0x1008 lengths=0\n"},
        KivCase{"ASecondBulkInWaitsForTheFirst", "connect {r8} 8\n"
                                                 "bulk-in {r8} 8 0x81 1000 tag=900 async\n"
                                                 "bulk-in {r8} 8 0x81 1000 tag=901 async\n"
                                                 "expect-silent 900 300\n"
                                                 "bulk-out {r8} 8 0x01 10\n"
                                                 "wait 900\n"
                                                 "expect status=0 bytes=10 codes=0x1008\n"
                                                 "expect-silent 901 300\n"
                                                 "bulk-out {r8} 8 0x01 20\n"
                                                 "wait 901\n"
                                                 "expect status=0 bytes=20\n"},
        KivCase{"DiscardAndAbortEachGiveOneFinalCompletion", "connect {r8} 8\n"
                                                             "bulk-in {r8} 8 0x81 100 tag=950 async\n"
                                                             "discard 950\n"
                                                             "expect code=0x1009 status=0 error=0\n"
                                                             "wait 950\n"
                                                             "expect complete=1 pieces=1\n"
                                                             "expect-silent 950 300\n"
                                                             "discard 12345\n"
                                                             "expect code=0x1009 status=0 error=0\n"
                                                             "bulk-in {r8} 8 0x81 100 tag=960 async\n"
                                                             "abort {r8} 8 0x81\n"
                                                             "expect code=0x100b status=0\n"
                                                             "wait 960\n"
                                                             "expect complete=1 pieces=1 status=2 error=32\n"
                                                             "expect-silent 960 300\n"},
        KivCase{"ControlRequests",
                "connect {r8} 8\n"
                // GET_DESCRIPTOR(device) with room for 64 bytes: the 18 of the descriptor.
                "ctrl {r8} 8 0x80 6 0x0100 0 64\n"
                "expect status=0 bytes=18 codes=0x1008 data=1201000200000040f0ff0100000101020302\n"
                "ctrl {r8} 8 0x40 1 0 0 4 data=a1b2c3d4\n"
                "expect status=0 bytes=0\n"
                "ctrl {r8} 8 0xc0 1 0 0 4\n"
                "expect status=0 data=a1b2c3d4\n"
                "ctrl {r8} 8 0xc0 2 0 0 4\n"
                "expect status=3\n"
                "urb {r8} 8 0x81 4 0 0\n"
                "expect status=0 codes=0x1008 lengths=0\n"},
        // Others may read descriptors and send vendor request 1; every other
        // transfer is refused, its OUT bytes read so the stream stays in step.
        KivCase{"ANonOwnerIsRefusedAndTheStreamStaysInStep", "open a\n"
                                                             "connect {r8} 8\n"
                                                             "open b\n"
                                                             "bulk-out {r8} 8 0x01 1000\n"
                                                             "expect status=5 error=12\n"
                                                             "expect-open\n"
                                                             "bulk-in {r8} 8 0x81 10\n"
                                                             "expect status=5 error=12\n"
                                                             "ctrl {r8} 8 0x80 6 0x0100 0 18\n"
                                                             "expect status=0 bytes=18\n"
                                                             "ctrl {r8} 8 0x40 1 0 0 4 data=01020304\n"
                                                             "expect status=5 error=12\n"
                                                             "expect-open\n"
                                                             "bulk-out 39 8 0x01 1000\n"
                                                             "expect status=3 error=19\n"
                                                             "expect-open\n"},
        // Sizes the client chooses are checked before anything is submitted;
        // a refusal reads what the request carries, so the next request is
        // read from its header.
        KivCase{"SizesBeyondTheBuffersAreRefusedInStep",
                "connect {r8} 8\n"
                // a control transfer whose OUT bytes cannot hold the setup packet
                "send 8 {x8}08000200000000_00000004_01020304 tag=77\n"
                "reply 77\n"
                "expect status=3 error=71\n"
                "expect-open\n"
                // wLength above the IN length
                "ctrl {r8} 8 0x80 6 0x0100 0 64 in=8\n"
                "expect status=3 error=71\n"
                "expect-open\n"
                "connect 1 7\n"
                // packets that add up to more than the IN length
                "iso-in 1 7 0x82 192x8 in=100\n"
                "expect status=3 error=71\n"
                "expect-open\n"},
        // The packet descriptors of a count up to 2^24 cannot be read safely:
        // the server refuses the transfer and ends the connection, which
        // gives the device back; the next client is served as ever.
        KivCase{"AnIsoCountAbove128IsRefusedAndEndsTheConnection", "connect 1 7\n"
                                                                   "expect status=0\n"
                                                                   "iso-in 1 7 0x82 8x129\n"
                                                                   "expect status=3 error=71\n"
                                                                   "expect-closed 2000\n"
                                                                   "open again\n"
                                                                   "hello\n"
                                                                   "expect status=0\n"
                                                                   "status 1 7\n"
                                                                   "expect status=0\n"},
        KivCase{"IsochronousPacketsAndTheirCount", "connect 1 7\n"
                                                   "expect status=0\n"
                                                   "config 1 7 1\n"
                                                   "iso-in 1 7 0x82 192x8 client=0x5a\n"
                                                   "expect status=0 word0=0x85a iso-status=0,0,0,0,0,0,0,0 "
                                                   "iso-lengths=192,192,192,192,192,192,192,192 bytes=1664\n"
                                                   "iso-out 1 7 0x02 192x4\n"
                                                   "expect status=0 codes=0x1008 lengths=0\n"}),
    caseName);

} // namespace
