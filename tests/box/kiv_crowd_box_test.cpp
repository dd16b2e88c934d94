// The KIV server of the simulated box among peers that never send a whole
// first request: connections that send nothing, connections that trickle a
// header, each reconnecting when the box drops it, and a burst of fifty at
// once. The project's own client ("kiv") in the lan namespace lists the
// devices again and again meanwhile.
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

constexpr int kCrowdWaitMs = 30000;

// The peers, against host and port: nine that send nothing and nine that
// send a header's first 15 bytes one a second, each reconnecting at once
// when dropped; after `burst` seconds fifty more connections at once, held
// silent. The path `mark` is created once all of the first eighteen are
// connected, and "<mark>.burst" once the fifty are.
const char *kCrowdPeers = R"(
import socket, sys, threading, time
host, port, burst, mark = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
header = bytes([0, 0, 0, 0, 0, 0, 0, 29, 0, 0, 0, 1, 0, 0, 0, 0])
connected = threading.Semaphore(0)

def peer(trickle):
    first = True
    while True:
        try:
            s = socket.create_connection((host, port), timeout=5)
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
    threading.Thread(target=peer, args=(i % 2 == 1,), daemon=True).start()
for i in range(18):
    connected.acquire()
open(mark, 'w').close()
time.sleep(burst)
crowd = []
for i in range(50):
    try:
        crowd.append(socket.create_connection((host, port), timeout=5))
    except OSError:
        pass
open(mark + '.burst', 'w').close()
time.sleep(3600)
)";

// A box of the plain product (4 ports: 9 client slots) and its peers.
class KivCrowd : public ::testing::Test {
protected:
  void TearDown() override {
    if (peers > 0) {
      kill(peers, SIGKILL);
      waitpid(peers, nullptr, 0);
    }
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  // One list by a new connection of the project's client: its run time, or
  // a negative duration when the list failed (reported when asked).
  std::chrono::milliseconds list(bool report = true) {
    auto start = std::chrono::steady_clock::now();
    CommandResult r = runCommand({"ip", "netns", "exec", box.lanNamespace(), VYM_KIV, "--host", "192.0.2.10",
                                  "--timeout", "30000", "script", script},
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

  Box box;
  pid_t peers = -1;
  std::string script;
};

// The peers hold no client slot: a client lists at once every time, also
// while every peer's connection is held and right after the fifty came.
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

  const std::string mark = box.runDir() + "/peers-connected";
  peers = spawnBackground({"ip", "netns", "exec", box.lanNamespace(), "python3", "-c", kCrowdPeers,
                           "192.0.2.10", "9200", "6", mark});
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

} // namespace
