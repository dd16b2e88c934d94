// The device commands: claim probe, release of the device (platform request,
// else reset, else power cycle), reset and clear halt.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>

#include "urb_test_support.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

using Hooks = StandInUsbTableHooks;

std::vector<uint8_t> ref(int row, int port) {
  return {static_cast<uint8_t>(row), static_cast<uint8_t>(port)};
}

TEST_F(UrbTest, AClaimProbeOpensAndClosesTheNode) {
  row = plugRow(makeSimLoopbackDevice("C"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *k = connectClient();
  KivTestClient::Reply r = k->call(4, 1, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1004u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(usbDeviceTable().rows[row].fd.load(), -1);
  // An interface the device lacks.
  r = k->call(4, 2, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 5});
  EXPECT_EQ(r.status, 3u);
  // A device in use has its node open.
  ASSERT_EQ(k->call(25, 3, connectBody(row, port)).status, 0u);
  r = k->call(4, 4, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0});
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 71u);
}

struct ReleaseCase {
  const char *name;
  bool platformRequest;
  bool resetFails;
  bool portPower;
  uint32_t status;
  int resets;
  int portOff;
};

class ReleaseDeviceTest : public UrbTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseDeviceTest, TheDeviceIsGivenBackReadyForTheNextClient) {
  const ReleaseCase &c = GetParam();
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("R"));
  ASSERT_NE(k, nullptr);
  sim->setPlatformRequest(c.platformRequest);
  sim->setResetFails(1, "1.2", c.resetFails);
  if (c.portPower) {
    long features = vym::config::settings().intValue("sw_features");
    setParam("sw_features", std::to_string(features | 0x8000));
  }
  int resets = sim->resets(1, "1.2");
  KivTestClient::Reply r = k->call(6, 5, ref(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x1006u);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(sim->platformRequests(1, "1.2"), 1);
  EXPECT_EQ(sim->resets(1, "1.2") - resets, c.resets);
  EXPECT_EQ(count(Hooks::PortOff, row), c.portOff);
  EXPECT_EQ(count(Hooks::Released, row), 1);
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
  EXPECT_EQ(usbDeviceTable().rows[row].fd.load(), -1);
  // Given back, not lost: no message 17; the session goes on.
  EXPECT_TRUE(hello(k, 6));
  EXPECT_TRUE(k->messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseDeviceTest,
                         ::testing::Values(ReleaseCase{"PlatformRequest", true, false, false, 0, 0, 0},
                                           ReleaseCase{"ResetWithoutIt", false, false, false, 0, 1, 0},
                                           ReleaseCase{"ResetFails", false, true, false, 3, 1, 0},
                                           ReleaseCase{"PortPowerCycle", false, false, true, 0, 0, 1}),
                         caseName<ReleaseCase>());

TEST_F(UrbTest, ResetAndClearHaltOnADeviceInUse) {
  KivTestClient *k = connectDevice(makeSimLoopbackDevice("X"));
  ASSERT_NE(k, nullptr);
  int resets = sim->resets(1, "1.2");
  KivTestClient::Reply r = k->call(13, 7, ref(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0x100Du);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(sim->resets(1, "1.2"), resets + 1);
  r = k->call(12, 8, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x81});
  EXPECT_EQ(r.code, 0x100Cu);
  EXPECT_EQ(r.status, 0u);
  r = k->call(12, 9, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0x85});
  EXPECT_EQ(r.status, 3u);
  EXPECT_EQ(r.error, 19u);
}

} // namespace

namespace {

// One client probes a row's interface without pause while another connects,
// transfers and releases it: the probe never touches the holder's node, the
// holder's transfers all succeed, and no node file is left open.
TEST_F(UrbTest, AClaimProbeRacingAConnectNeverTouchesTheHoldersNode) {
  row = plugRow(makeSimLoopbackDevice("P"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *holder = connectClient();
  KivTestClient *prober = connectClient();
  std::atomic<bool> done{false};
  std::atomic<int> badProbes{0};
  std::thread probing([&] {
    for (uint32_t tag = 1; !done.load(); ++tag) {
      KivTestClient::Reply r =
          prober->call(4, tag, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0});
      if (!r.ok || r.code != 0x1004u || (r.status != 0 && !(r.status == 3 && r.error == 71)))
        badProbes++;
      if (!r.ok)
        return;
    }
  });
  std::vector<uint8_t> data = pattern(5);
  for (uint32_t round = 0; round < 300; ++round) {
    uint32_t tag = 1000 + round * 4;
    KivTestClient::Reply r = holder->call(25, tag, connectBody(row, port));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.status, 0u) << "connect, round " << round << ", error " << r.error;
    ASSERT_TRUE(submit(holder, tag + 1, 0x01, 3, 0, data));
    r = holder->reply();
    ASSERT_EQ(r.status, 0u) << "OUT, round " << round << ", error " << r.error;
    ASSERT_TRUE(submit(holder, tag + 2, 0x81, 3, 5));
    r = holder->reply();
    ASSERT_EQ(r.status, 0u) << "IN, round " << round << ", error " << r.error;
    EXPECT_EQ(r.payload, data);
    r = holder->call(6, tag + 3, ref(row, port));
    ASSERT_EQ(r.status, 0u) << "release, round " << round;
  }
  done = true;
  probing.join();
  EXPECT_EQ(badProbes.load(), 0);
  EXPECT_TRUE(waitUntil([&] { return sim->openFiles() == 0; })) << sim->openFiles() << " node files open";
}

// The probe is held inside its open of the node while another client's
// connect arrives, so the two overlap every time: the connect waits for the
// probe and never opens the node while the probe works on it.
TEST_F(UrbTest, AConnectWaitsForAClaimProbeHeldInItsOpen) {
  row = plugRow(makeSimLoopbackDevice("H"), "1.2", &port);
  ASSERT_GE(row, 0);
  KivTestClient *holder = connectClient();
  KivTestClient *prober = connectClient();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(prober, nullptr);
  // Shared with the hook, which runs on the server's threads.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    bool overlap = false;
  };
  auto gate = std::make_shared<Gate>();
  sim->setOpenHook([gate](const char *, int flags) {
    if ((flags & O_ACCMODE) != O_RDWR)
      return;
    std::unique_lock<std::mutex> lock(gate->lock);
    if (gate->released)
      return;
    if (gate->holding) {
      // Another opener while the probe is held: the probe goes on at once.
      gate->overlap = true;
      gate->changed.notify_all();
      return;
    }
    gate->holding = true;
    gate->changed.notify_all();
    // Long enough for a connect that nothing stops to open the node.
    gate->changed.wait_for(lock, std::chrono::seconds(2), [&] { return gate->overlap; });
    gate->released = true;
  });
  struct Unhook {
    vym::sim::SimUsb *sim;
    ~Unhook() { sim->setOpenHook(nullptr); }
  } unhook{sim.get()};

  ASSERT_TRUE(prober->send(4, 1, {static_cast<uint8_t>(row), static_cast<uint8_t>(port), 0}));
  {
    std::unique_lock<std::mutex> lock(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->holding; }));
  }
  ASSERT_TRUE(holder->send(25, 2, connectBody(row, port)));
  KivTestClient::Reply probe = prober->reply();
  KivTestClient::Reply connect = holder->reply();
  ASSERT_TRUE(probe.ok);
  ASSERT_TRUE(connect.ok);
  {
    std::lock_guard<std::mutex> lock(gate->lock);
    EXPECT_FALSE(gate->overlap) << "the connect opened the node while the probe worked on it";
  }
  EXPECT_EQ(probe.status, 0u) << "the probe came first and ran alone";
  EXPECT_EQ(connect.status, 0u);
  std::vector<uint8_t> data = pattern(7);
  ASSERT_TRUE(submit(holder, 3, 0x01, 3, 0, data));
  EXPECT_EQ(holder->reply().status, 0u);
  ASSERT_TRUE(submit(holder, 4, 0x81, 3, 7));
  KivTestClient::Reply in = holder->reply();
  EXPECT_EQ(in.status, 0u);
  EXPECT_EQ(in.payload, data);
}

} // namespace
