// USB table rows handed to the Notify ring as device events: the row's port and
// texts (made safe for mails), and nothing for rows without a port or outside
// the table.
#include "vevevadezi/vym/daemon/usb_event_notify.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string.h>

#include "vevevadezi/vym/notify/event_ring.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

using namespace vym::daemon;
using namespace vym::notify;
using namespace vym::usbsrv;

namespace {

constexpr int kRow = 3;

class UsbEventNotifyTest : public ::testing::Test {
protected:
  void SetUp() override { publishRing(&ring); }
  void TearDown() override {
    withdrawRing(&ring);
    setRow(0, "", "", "");
  }
  static void setRow(int port, const char *manufacturer, const char *product, const char *serial) {
    UsbDeviceTable &t = usbDeviceTable();
    std::lock_guard<std::mutex> guard(t.tableLock);
    UsbDeviceEntry &e = t.rows[kRow];
    e.port = port;
    strncpy(e.manufacturer, manufacturer, sizeof e.manufacturer - 1);
    strncpy(e.product, product, sizeof e.product - 1);
    strncpy(e.serial, serial, sizeof e.serial - 1);
  }
  EventRing ring;
};

TEST_F(UsbEventNotifyTest, RowEventCarriesPortAndSafeTexts) {
  // Descriptor strings come from the device: line breaks must not reach a
  // mail's lines.
  setRow(2, "Maker\r\nRCPT TO:<x@y>", "Loop", "SN-1");
  for (uint32_t bits : {kEventPlugged, kEventUnplugged}) {
    SCOPED_TRACE(bits);
    int slot = ring.writeIndex;
    notifyUsbRowEvent(bits, kRow);
    const NotifyEvent &e = ring.slots[slot];
    EXPECT_EQ(e.bits, bits);
    EXPECT_EQ(e.port, 2);
    EXPECT_EQ(e.manufacturer.find_first_of("\r\n"), std::string::npos) << e.manufacturer;
    EXPECT_EQ(e.manufacturer.compare(0, 5, "Maker"), 0) << e.manufacturer;
    EXPECT_EQ(e.product, "Loop");
    EXPECT_EQ(e.serial, "SN-1");
    EXPECT_NE(ring.trapPending & (1u << slot), 0u);
  }
}

TEST_F(UsbEventNotifyTest, RowsWithoutAPortOrOutsideTheTableQueueNothing) {
  setRow(0, "Maker", "Hub", "");
  struct Case {
    const char *what;
    int row;
  } cases[] = {{"row without a port", kRow}, {"negative row", -1}, {"row past the table", kUsbTableRows}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    notifyUsbRowEvent(kEventPlugged, c.row);
    EXPECT_EQ(ring.trapPending, 0u);
    EXPECT_EQ(ring.mailPending, 0u);
  }
}

} // namespace
