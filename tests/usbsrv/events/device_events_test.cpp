// The device hooks on the simulated USB host and board: the port counters and
// LEDs through attach, connect, release and removal in any order the server
// reports them, port power with its timer, the administrator's disconnect,
// the Notify events and the "/info/usb" listing.
#include "vevevadezi/vym/usbsrv/device_events.h"

#include <gtest/gtest.h>
#include <mutex>

#include "support/usb_table_fixture.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/text/text_sink.h"
#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

using namespace vym;
using namespace vym::usbsrv;

namespace {

class DeviceEventsTest : public UsbTableTest {
protected:
  void SetUp() override {
    UsbTableTest::SetUp();
    savedProduct = config::productInfo();
    useProduct(353, 8);
    platform::setGpioDriver(&gpio);
    board::gpioDevice().resetForTesting();
    board::gpioDevice().open();
    board::gpioDevice().setBoardForTesting(true, 0xffffffffu);
    // The tick clock stays the test's (the device's counter would take over).
    runtime::resetTickClockForTesting(nullptr, testTickSource);
    clearPortUsage();
    setUsbTableHooks(&deviceEventHooks());
    notify::publishRing(&ring);
  }

  void TearDown() override {
    notify::withdrawRing(&ring);
    UsbTableTest::TearDown();
    setUsbTableHooks(nullptr);
    clearPortUsage();
    board::gpioDevice().close();
    board::gpioDevice().resetForTesting();
    platform::setGpioDriver(nullptr);
    config::productInfo() = savedProduct;
  }

  void useProduct(uint32_t product, uint32_t ports) {
    config::productInfo().product_id = product;
    config::productInfo().usb_ports_phy = ports;
    config::productInfo().gpio_hw_project = product;
    setUsbTableProduct(static_cast<int>(product), static_cast<int>(product));
  }

  static void setParam(const char *name, const char *value) {
    params::Param *p = params::paramTable()->find(name);
    ASSERT_NE(p, nullptr) << name;
    p->store(value, -1);
  }

  // Marks a row in use as the connect command does, then runs its hook.
  static void connect(int row, const char *name) {
    usbDeviceTable().rows[row].state = USB_ROW_IN_USE;
    usbTableHooks().onDeviceConnected(row, name);
  }

  // The port's two LEDs as the board shows them: 0 off, 1 first, 2 second.
  int led(int index) { return board::gpioDevice().portLedState(index); }
  bool powered(int index) { return (gpio.outputs() & (1u << index)) != 0; }

  // The bits of the ring's slots from start on.
  std::vector<uint32_t> events(int start) {
    std::vector<uint32_t> out;
    for (int i = start; i != ring.writeIndex; i = (i + 1) % notify::EventRing::kSlots)
      out.push_back(ring.slots[i].bits);
    return out;
  }

  config::ProductInfo savedProduct;
  sim::SimGpio gpio;
  notify::EventRing ring;
};

// A per-port LED product: devices count 100, clients 1; the release powers the
// port off for kiv_poffdura_ x 10 ticks, and the supervisor's pass powers it
// back on once the time has passed.
TEST_F(DeviceEventsTest, PortUsageFollowsDevicesAndClientsOnLedProducts) {
  setParam("kiv_poffdura_3", "20");
  gpio.clearRequests();
  board::gpioDevice().setOutput(2, 1);
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("A"), 1, "1.3.1"), 0);
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("B"), 1, "1.3.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 2);
  int row = rowOf("1.3.1");
  EXPECT_EQ(portUsage(2), 200);
  EXPECT_EQ(led(2), 1);
  EXPECT_EQ(param("usb_slot_", row + 1), "3");
  EXPECT_EQ(param("usb_owner_", row + 1), "Available");

  connect(row, "alice");
  EXPECT_EQ(portUsage(2), 201);
  EXPECT_EQ(led(2), 2);
  EXPECT_EQ(param("usb_owner_", row + 1), "alice (----)") << "an owner that is not IPv4 shows ----";

  usbTableHooks().onDeviceReleased(row);
  EXPECT_EQ(portUsage(2), 200);
  EXPECT_EQ(led(2), 1);
  EXPECT_EQ(param("kiv_poffdura_", 3), "20");
  EXPECT_EQ(param("usb_owner_", row + 1), "Available");
  EXPECT_FALSE(powered(2));
  EXPECT_EQ(portPowerDeadline(2), runtime::tickCount() + 200);
  advance(199);
  checkPortPowerTimers();
  EXPECT_FALSE(powered(2));
  advance(1);
  checkPortPowerTimers();
  EXPECT_TRUE(powered(2));
  EXPECT_EQ(portPowerDeadline(2), 0);

  // The same release reported again (RELEASE_DEVICE, then the disconnect)
  // counts nothing, also when another client holds the port's other device.
  usbTableHooks().onDeviceReleased(row);
  EXPECT_EQ(portUsage(2), 200);
  int other = rowOf("1.3.2");
  connect(other, "bob");
  EXPECT_EQ(portUsage(2), 201);
  usbTableHooks().onDeviceReleased(row);
  EXPECT_EQ(portUsage(2), 201) << "bob still holds his device";
  EXPECT_EQ(led(2), 2);
}

// Removal undoes only what attach did: a port left with a user but no device
// is cleared and its LEDs go off; a row never attached, or removed twice,
// drives nothing below 0.
TEST_F(DeviceEventsTest, RemovalNeverDrivesCountersNegative) {
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("A"), 1, "1.4"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.4");
  connect(row, nullptr);
  EXPECT_EQ(portUsage(3), 101);
  EXPECT_EQ(param("usb_owner_", row + 1), "----");
  int start = ring.writeIndex;
  ASSERT_TRUE(sim->unplug(1, "1.4"));
  rescanUsbDevices();
  EXPECT_EQ(portUsage(3), 0);
  EXPECT_EQ(led(3), 0);
  // The removal, then the revocation's release; the vanished row is not
  // "Available".
  EXPECT_EQ(events(start), (std::vector<uint32_t>{notify::kEventUnplugged, notify::kEventReleased}));
  EXPECT_EQ(param("usb_owner_", row + 1), "-");
  usbTableHooks().onDeviceRemoved(row);
  usbTableHooks().onDeviceReleased(row);
  EXPECT_EQ(portUsage(3), 0);
  EXPECT_EQ(events(start).size(), 3u) << "a second removal is no event; the release is";
}

// Products without port LEDs count the devices in use; a disconnect of rows
// nobody holds leaves the count at 0.
TEST_F(DeviceEventsTest, UsersInUseCountsOncePerConnectAndStaysAtZero) {
  useProduct(357, 2);
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("A"), 1, "1.1"), 0);
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("B"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 2);
  EXPECT_EQ(disconnectPort(2), 1);
  EXPECT_EQ(usersInUse(), 0);
  connect(rowOf("1.1"), "bob");
  connect(rowOf("1.1"), "bob");
  EXPECT_EQ(usersInUse(), 1);
  int start = ring.writeIndex;
  disconnectPort(1);
  EXPECT_EQ(usersInUse(), 0);
  EXPECT_EQ(events(start), (std::vector<uint32_t>{notify::kEventReleased}));
  EXPECT_EQ(usbDeviceTable().rows[rowOf("1.1")].resetPending.load(), 1);
  usbTableHooks().onDeviceReleased(rowOf("1.1"));
  EXPECT_EQ(usersInUse(), 0);
}

// Hooks for rows whose port lies outside the product's ports do nothing.
TEST_F(DeviceEventsTest, RowsOutsideThePortsAreIgnored) {
  useProduct(353, 2);
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("A"), 1, "1.4"), 0);
  int start = ring.writeIndex;
  rescanUsbDevices();
  EXPECT_EQ(events(start).size(), 0u);
  EXPECT_EQ(portUsage(3), 0);
}

// The card reader's port 1 gives the event and nothing else, both ways. On a
// product without the card reader a driver that answers card detect changes
// nothing: the port-1 device gets its values like any other.
TEST_F(DeviceEventsTest, TheCardReaderPortOnlyGivesTheEvent) {
  sim::SimGpio::Board board;
  board.cardDetect = true;
  gpio.setBoard(board);
  struct Case {
    uint32_t product;
    bool cardReader;
  } cases[] = {{337, true}, {353, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    useProduct(c.product, 8);
    clearPortUsage();
    ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("A"), 1, "1.1"), 0);
    int start = ring.writeIndex;
    ASSERT_EQ(rescanUsbDevices(), 1);
    int row = rowOf("1.1");
    ASSERT_GE(row, 0);
    EXPECT_EQ(portUsage(0), c.cardReader ? 0 : 100);
    EXPECT_EQ(param("usb_slot_", row + 1), c.cardReader ? "0" : "1");
    EXPECT_EQ(param("usb_owner_", row + 1), c.cardReader ? "-" : "Available");
    ASSERT_TRUE(sim->unplug(1, "1.1"));
    rescanUsbDevices();
    EXPECT_EQ(portUsage(0), 0);
    EXPECT_EQ(param("usb_owner_", row + 1), "-");
    EXPECT_EQ(events(start), (std::vector<uint32_t>{notify::kEventPlugged, notify::kEventUnplugged}));
  }
}

TEST_F(DeviceEventsTest, PortPowerSwitchesOnlyValidPortsAndComesBackOnTime) {
  gpio.clearRequests();
  switchPortOff(20, 100);
  switchPortOff(-1, 100);
  EXPECT_TRUE(gpio.requests().empty());
  board::gpioDevice().setOutput(0, 1);
  switchPortOff(0, 100);
  EXPECT_FALSE(powered(0));
  advance(99);
  checkPortPowerTimers();
  EXPECT_FALSE(powered(0));
  advance(1);
  checkPortPowerTimers();
  EXPECT_TRUE(powered(0));
}

// The listing as it goes out, with device strings escaped.
TEST_F(DeviceEventsTest, TheDeviceListingIsExactAndEscaped) {
  ASSERT_GT(sim->plug(sim::makeSimLoopbackDevice("<script>x&y</script>"), 1, "1.2"), 0);
  text::StringTextSink out;
  purbPopulation = 2;
  streamUsbDeviceTable(out);
  const UsbDeviceEntry &e = usbDeviceTable().rows[rowOf("1.2")];
  char head[160];
  snprintf(head, sizeof head,
           "<tr><th colspan=\"2\">USB[ 0] slot:02 addr:01:%03d lev:%d parent:-1:%02d </th></tr>\n",
           e.deviceNumber, e.level, e.pathHash);
  EXPECT_EQ(out.text.rfind("<TABLE BORDER=\"0\" WIDTH=\"100%\" CELLPADDING=\"2\">\n"
                           "<tbody valign=\"top\" align=\"left\">\n",
                           0),
            0u);
  EXPECT_NE(out.text.find(head), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("<TR><TD>Serial number</TD><TD>&lt;script&gt;x&amp;y&lt;/script&gt;</TD></TR>\n"),
            std::string::npos)
      << out.text;
  EXPECT_EQ(out.text.find("<script>"), std::string::npos);
  EXPECT_NE(out.text.find("<TR><TD>Owner</TD><TD>unused</TD></TR><tr height=\"0\" bgcolor=\"grey\">"),
            std::string::npos);
  std::string tail = "</tbody></TABLE>\n<h4> Population:2</h4>\n";
  EXPECT_EQ(out.text.substr(out.text.size() - tail.size()), tail);
}

} // namespace
