// A client that connects a device while the device's attach still runs: the
// attach writes the row's parameters ("Available" among them) after the row
// is in the table, so a row must not be connectable before that, or the
// attach would overwrite the owner of a device already held.
#include <condition_variable>
#include <mutex>

#include "support/usb_server_fixture.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/device_events.h"

using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// The attach waits here, before its hook, until the test lets it go on.
std::mutex pauseLock;
std::condition_variable pauseChange;
bool attachPaused = false;
bool attachResumed = false;

void pauseAttach(int) {
  std::unique_lock<std::mutex> hold(pauseLock);
  attachPaused = true;
  pauseChange.notify_all();
  pauseChange.wait_for(hold, std::chrono::seconds(20), [] { return attachResumed; });
}

class AttachRaceTest : public UsbServerTest {
protected:
  void SetUp() override {
    UsbServerTest::SetUp();
    clearPortUsage();
    setUsbTableHooks(&deviceEventHooks());
    attachPaused = attachResumed = false;
  }

  void TearDown() override {
    resumeAttach();
    if (scan.joinable())
      scan.join();
    setAttachPauseForTesting(nullptr);
    setUsbTableHooks(nullptr);
    clearPortUsage();
    UsbServerTest::TearDown();
  }

  // Plugs a device and starts the scan that attaches it, paused before its
  // hook; the row, or -1 when the attach did not get there.
  int plugPaused(const char *devpath) {
    if (sim->plug(makeSimLoopbackDevice("Race"), 1, devpath) <= 0)
      return -1;
    setAttachPauseForTesting(pauseAttach);
    scan = std::thread([] { rescanUsbDevices(); });
    std::unique_lock<std::mutex> hold(pauseLock);
    if (!pauseChange.wait_for(hold, std::chrono::seconds(10), [] { return attachPaused; }))
      return -1;
    return rowOf(devpath);
  }

  void resumeAttach() {
    std::lock_guard<std::mutex> hold(pauseLock);
    attachResumed = true;
    pauseChange.notify_all();
  }

  static std::string owner(int row) {
    vym::params::Param *p = vym::params::paramTable()->find("usb_owner_", 10, row + 1);
    return p != nullptr ? p->toText() : "(missing)";
  }

  std::thread scan;
};

TEST_F(AttachRaceTest, ARowIsConnectableOnlyOnceItsAttachWroteItsParameters) {
  KivTestClient *c = connectClient();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(hello(c, 1));
  int row = plugPaused("1.2");
  ASSERT_GE(row, 0);
  int port = usbDeviceTable().rows[row].port;

  KivTestClient::Reply early = c->call(25, 2, connectBody(row, port));
  resumeAttach();
  scan.join();
  ASSERT_TRUE(early.ok);
  EXPECT_NE(early.status, 0u) << "taken while its attach ran";
  EXPECT_EQ(usbDeviceTable().rows[row].state.load(), USB_ROW_PRESENT);
  EXPECT_EQ(owner(row), "Available");

  // Attached, it is taken, and the owner stays shown.
  KivTestClient::Reply r = c->call(25, 3, connectBody(row, port));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(waitUntil([&] { return owner(row) == "tester (127.000.000.001)"; })) << owner(row);
  rescanUsbDevices();
  EXPECT_EQ(owner(row), "tester (127.000.000.001)");
}

} // namespace
