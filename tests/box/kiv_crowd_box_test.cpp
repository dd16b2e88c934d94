// The KIV server of the simulated box among peers that never send a whole
// first request: connections that send nothing, connections that trickle a
// header, each reconnecting when the box drops it, and a burst of fifty at
// once; and hosts whose many peers reconnect flat out, plain and over TLS.
// The project's own client ("kiv") in the lan namespace lists the devices
// again and again meanwhile.
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kCrowdWaitMs = 30000;

// The peers, against host and port, from the source addresses `sources`
// (comma-separated, taken in turn): nine that send nothing and nine that
// send a header's first 15 bytes one a second, each reconnecting at once
// when dropped; after `burst` seconds fifty more connections at once, held
// silent. The path `mark` is created once all of the first eighteen are
// connected, and "<mark>.burst" once the fifty are.
const char *kCrowdPeers = R"(
import socket, sys, threading, time
host, port, burst, mark = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
sources = sys.argv[5].split(',')
header = bytes([0, 0, 0, 0, 0, 0, 0, 29, 0, 0, 0, 1, 0, 0, 0, 0])
connected = threading.Semaphore(0)

def peer(trickle, source):
    first = True
    while True:
        try:
            s = socket.create_connection((host, port), timeout=5, source_address=(source, 0))
        except OSError:
            time.sleep(0.05)
            continue
        if first:
            connected.release()
            first = False
        s.settimeout(1)
        sent = 0
        try:
            while True:
                if trickle and sent < 15:
                    s.sendall(header[sent:sent + 1])
                    sent += 1
                try:
                    if s.recv(1) == b'':
                        break
                except socket.timeout:
                    pass
        except OSError:
            pass
        s.close()

for i in range(18):
    threading.Thread(target=peer, args=(i % 2 == 1, sources[i % len(sources)]), daemon=True).start()
for i in range(18):
    connected.acquire()
open(mark, 'w').close()
time.sleep(burst)
crowd = []
for i in range(50):
    try:
        crowd.append(socket.create_connection((host, port), timeout=5,
                                              source_address=(sources[i % len(sources)], 0)))
    except OSError:
        pass
open(mark + '.burst', 'w').close()
time.sleep(3600)
)";

// Peers that reconnect flat out, against host and port, from the source
// addresses of `groups` ("address:count,..."): each connects, sends nothing
// (even ones) or the first three bytes of a request or TLS record (odd
// ones), waits until the box drops it and connects again at once. The path
// `mark` is created once every peer has been connected.
const char *kFloodPeers = R"(
import socket, sys, threading
host, port, groups, mark = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
start = bytes([0x16, 0x03, 0x01]) if port == 9443 else bytes([0, 0, 0])
connected = threading.Semaphore(0)

def peer(source, speaks):
    first = True
    while True:
        try:
            s = socket.create_connection((host, port), timeout=5, source_address=(source, 0))
        except OSError:
            threading.Event().wait(0.01)
            continue
        if first:
            connected.release()
            first = False
        try:
            if speaks:
                s.sendall(start)
            s.settimeout(30)
            while s.recv(4096):
                pass
        except OSError:
            pass
        s.close()

total = 0
for group in groups.split(','):
    source, count = group.split(':')
    for i in range(int(count)):
        threading.Thread(target=peer, args=(source, i % 2 == 1), daemon=True).start()
        total += 1
for i in range(total):
    connected.acquire()
open(mark, 'w').close()
threading.Event().wait(3600)
)";

// A box of the plain product (4 ports: 9 client slots) and its peers.
class KivCrowd : public ::testing::Test {
protected:
  void TearDown() override {
    stopPeers();
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  // One list by a new connection of the project's client (with the script
  // given, else `script`): its run time, or a negative duration when the list
  // failed (reported when asked).
  std::chrono::milliseconds list(bool report = true, const std::string &which = "") {
    auto start = std::chrono::steady_clock::now();
    CommandResult r = runCommand({"ip", "netns", "exec", box.lanNamespace(), VYM_KIV, "--host", "192.0.2.10",
                                  "--timeout", "30000", "script", which.empty() ? script : which},
                                 60);
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (r.status != 0) {
      if (report)
        std::cerr << "list failed after " << took.count() << " ms: " << r.output << "\n";
      return std::chrono::milliseconds(-1);
    }
    return took;
  }

  // Writes a client script into the fixture copy; its path.
  static std::string writeScript(const FixtureCopy &fixture, const char *name, const char *text) {
    std::string path = fixture.path() + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
      return "";
    fputs(text, f);
    fclose(f);
    return path;
  }

  // Adds an address of the lan's subnet to the lan's end of the link: the
  // command's status.
  int addLanAddress(const std::string &address) {
    return runCommand({"ip", "-n", box.lanNamespace(), "addr", "add", address + "/24", "dev", "box-eth0"}, 10)
        .status;
  }

  // The box's count of connections its listen queues had no room for (each
  // one a SYN dropped, a second's retransmission for whoever sent it), or -1.
  long listenOverflows() {
    CommandResult r = runCommand({"ip", "netns", "exec", box.boxNamespace(), "cat", "/proc/net/netstat"}, 10);
    std::istringstream lines(r.output);
    std::string names, values;
    while (std::getline(lines, names) && std::getline(lines, values)) {
      if (names.rfind("TcpExt:", 0) != 0)
        continue;
      std::istringstream n(names), v(values);
      std::string name, value;
      while (n >> name && v >> value)
        if (name == "ListenOverflows")
          return std::stol(value);
    }
    return -1;
  }

  void stopPeers() {
    if (peers > 0) {
      kill(peers, SIGKILL);
      waitpid(peers, nullptr, 0);
    }
    peers = -1;
  }

  Box box;
  pid_t peers = -1;
  std::string script;
};

// The peers hold no client slot: a client lists at once every time, also
// while every peer's connection is held and right after the fifty came. The
// peers come from nine hosts other than the client's (each host has its
// share of the places of connections before their first request, and nine
// shares are more than those places).
TEST_F(KivCrowd, PeersThatNeverSendAWholeRequestKeepNoClientFromListing) {
  FixtureCopy fixture("plain");
  ASSERT_EQ(fixture.error(), "");
  script = fixture.path() + "/list.kiv";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("open\nlist\nexpect status=0\n", f);
  fclose(f);
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  ASSERT_TRUE(box.waitFor([&] { return list(false).count() >= 0; }, kCrowdWaitMs))
      << "the KIV port does not answer";

  std::string sources;
  for (int i = 31; i <= 39; ++i) {
    const std::string address = "192.0.2." + std::to_string(i);
    ASSERT_EQ(addLanAddress(address), 0) << address;
    sources += (sources.empty() ? "" : ",") + address;
  }
  const std::string mark = box.runDir() + "/peers-connected";
  peers = spawnBackground({"ip", "netns", "exec", box.lanNamespace(), "python3", "-c", kCrowdPeers,
                           "192.0.2.10", "9200", "6", mark, sources});
  ASSERT_TRUE(box.waitFor([&] { return access(mark.c_str(), F_OK) == 0; }, kCrowdWaitMs))
      << "peers not connected";
  // Lists for 16 s: the tricklers are dropped at their header's limit (10 s
  // from the accept) and reconnect, the fifty come after 6 s. A refused
  // client fails at once; one kept waiting is caught by the bound, far below
  // the starvation it guards against and far above a loaded machine's list.
  const auto bound = std::chrono::milliseconds(5000);
  bool afterBurst = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(16);
  auto latest = end + std::chrono::seconds(60);
  std::chrono::milliseconds longest(0);
  int lists = 0;
  while (std::chrono::steady_clock::now() < end ||
         (!afterBurst && std::chrono::steady_clock::now() < latest)) {
    bool burstDone = access((mark + ".burst").c_str(), F_OK) == 0;
    std::chrono::milliseconds took = list();
    ++lists;
    ASSERT_GE(took.count(), 0) << "list " << lists << (burstDone ? " after the fifty" : "");
    EXPECT_LT(took, bound) << "list " << lists;
    longest = std::max(longest, took);
    afterBurst = afterBurst || burstDone;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(afterBurst) << "the fifty never came";
  std::cerr << lists << " lists, the longest " << longest.count() << " ms\n";
}

// Hosts whose peers reconnect flat out, plain and over TLS, keep no other
// host from listing: 40 peers from one address and 20 from each of two more
// hold at most their share of the places of connections before their first
// request, so a client from a fourth address is never pushed out, also not
// in the middle of its TLS handshake; and the box's listen queue holds their
// reconnects, so none of its SYNs is dropped.
TEST_F(KivCrowd, HostsThatReconnectFlatOutKeepNoOtherHostFromListing) {
  FixtureCopy fixture("plain");
  ASSERT_EQ(fixture.error(), "");
  const std::string plainList = writeScript(fixture, "list.kiv", "open\nlist\nexpect status=0\n");
  const std::string tlsList = writeScript(fixture, "list-tls.kiv", "open t tls\nlist\nexpect status=0\n");
  ASSERT_FALSE(plainList.empty() || tlsList.empty());
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box.start(options)) << box.startOutput();
  ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  for (const char *address : {"192.0.2.21", "192.0.2.22", "192.0.2.23"})
    ASSERT_EQ(addLanAddress(address), 0) << address;

  for (const auto &[port, which] :
       {std::pair<const char *, std::string>{"9200", plainList}, {"9443", tlsList}}) {
    SCOPED_TRACE(std::string("port ") + port);
    ASSERT_TRUE(box.waitFor([&] { return list(false, which).count() >= 0; }, kCrowdWaitMs))
        << "the KIV port does not answer";
    const std::string mark = box.runDir() + "/flood-" + port;
    const long overflowsBefore = listenOverflows();
    ASSERT_GE(overflowsBefore, 0);
    peers = spawnBackground({"ip", "netns", "exec", box.lanNamespace(), "python3", "-c", kFloodPeers,
                             "192.0.2.10", port, "192.0.2.21:40,192.0.2.22:20,192.0.2.23:20", mark});
    ASSERT_TRUE(box.waitFor([&] { return access(mark.c_str(), F_OK) == 0; }, kCrowdWaitMs))
        << "peers not connected";
    // Lists for 12 s: past the first request's limit (10 s from the accept),
    // at which the places the peers hold come free and are fought for again.
    // The bound is the crowd test's.
    const auto bound = std::chrono::milliseconds(5000);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    std::chrono::milliseconds longest(0);
    int lists = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::chrono::milliseconds took = list(true, which);
      ++lists;
      ASSERT_GE(took.count(), 0) << "list " << lists;
      EXPECT_LT(took, bound) << "list " << lists;
      longest = std::max(longest, took);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::cerr << "port " << port << ": " << lists << " lists, the longest " << longest.count() << " ms\n";
    // The peers' reconnects never filled the queue: no host's SYN was
    // dropped, however slowly the box took the crowd in.
    EXPECT_EQ(listenOverflows(), overflowsBefore);
    stopPeers();
  }
}

} // namespace
