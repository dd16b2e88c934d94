// The device table built from the simulated host's sysfs tree and nodes:
// listing, states, gone retention, re-enumeration, filtering and the texts.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <vector>

#include "support/usb_table_fixture.h"
#include "vevevadezi/vym/usbsrv/table/usb_sysfs.h"

using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

TEST_F(UsbTableTest, TwoDevicesAreListedWithTheirSysfsValuesAndParameters) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("LB0001"), 1, "1.2"), 0);
  ASSERT_GT(sim->plug(makeSimIsoDevice("ISO7"), 2, "1.3"), 0);
  // rescanUsbDevices returns the number of rows it added, here one for each plugged device.
  EXPECT_EQ(rescanUsbDevices(), 2);

  int lb = rowOf("1.2", 1);
  int iso = rowOf("1.3", 2);
  ASSERT_GE(lb, 0);
  ASSERT_GE(iso, 0);
  const UsbDeviceEntry &a = usbDeviceTable().rows[lb];
  EXPECT_EQ(a.state, USB_ROW_PRESENT);
  EXPECT_EQ(a.vendorId, 0xfff0);
  EXPECT_EQ(a.productId, 0x0001);
  EXPECT_STREQ(a.serial, "LB0001");
  EXPECT_STREQ(a.product, "Bulk Loopback Device");
  EXPECT_EQ(a.speed, USB_SPEED_HIGH_CODE);
  EXPECT_EQ(a.port, 2); // (1 - 1) * 5 + 2
  EXPECT_EQ(a.maxPower, 500);
  EXPECT_EQ(a.versionMajor, 2);
  EXPECT_EQ(a.versionMinor, 0);
  EXPECT_EQ(a.devMajor, 189);
  EXPECT_EQ(a.level, 2);
  EXPECT_EQ(a.configCount, 2);
  EXPECT_EQ(a.interfaceCount, 3);
  EXPECT_EQ(a.inEndpoints[2], 3);  // bulk IN descriptors
  EXPECT_EQ(a.outEndpoints[2], 3); // bulk OUT descriptors
  EXPECT_EQ(a.fd, -1) << "the node is closed after reading";
  const UsbDeviceEntry &b = usbDeviceTable().rows[iso];
  EXPECT_EQ(b.speed, USB_SPEED_FULL_CODE);
  EXPECT_EQ(b.port, 3); // the port follows the devpath, not the bus
  EXPECT_EQ(b.inEndpoints[1], 1);

  EXPECT_EQ(text(lb, 1), "Vym Simulated Devices");
  EXPECT_EQ(text(lb, 3), "LB0001");
  EXPECT_EQ(text(lb, 4), "----");
  EXPECT_EQ(text(lb, 5), "");
  EXPECT_EQ(text(lb, 6), "0x0001");
  EXPECT_EQ(text(lb, 7), "0xFFF0");
  EXPECT_EQ(text(lb, 9), "id err !!");
  // The third argument is a 6-byte buffer; "LB0001" needs seven bytes with its NUL, so nothing is
  // written.
  EXPECT_EQ(text(lb, 3, 6), "") << "a text that does not fit leaves the buffer empty";

  // Parameters are numbered from 1, so row r is published under index r + 1.
  EXPECT_EQ(param("usb_sern_", lb + 1), "LB0001");
  EXPECT_EQ(param("usb_slot_", lb + 1), "2");
  EXPECT_EQ(param("usb_vendid_", lb + 1), "fff0");
  EXPECT_EQ(param("usb_prodid_", iso + 1), "0003");
  EXPECT_EQ(param("usb_owner_", iso + 1), "Available");
  // The Attached hook fired once for the listed row.
  EXPECT_EQ(count(StandInUsbTableHooks::Attached, lb), 1);

  // A second scan finds nothing new and keeps the rows.
  EXPECT_EQ(rescanUsbDevices(), 0);
  // The same devices keep their rows, and no Removed hook fires for them.
  EXPECT_EQ(rowOf("1.2", 1), lb);
  EXPECT_EQ(count(StandInUsbTableHooks::Removed, lb), 0);
}

TEST_F(UsbTableTest, GoneRowsAreKeptFor100TicksAndAReturningDeviceWaitsForThem) {
  // Behind a hub deeper than the threshold (level 3 > 2): a returning device
  // with a new number matches its gone row.
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("S1"), 1, "1.2.3"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.2.3");
  ASSERT_GE(row, 0);

  ASSERT_TRUE(sim->unplug(1, "1.2.3"));
  // Unplugging adds nothing; the row turns GONE, fires Removed and Revoked once each, and its
  // parameters and texts drop to "-" and "<-1>".
  EXPECT_EQ(rescanUsbDevices(), 0);
  EXPECT_EQ(usbDeviceTable().rows[row].state, USB_ROW_GONE);
  EXPECT_EQ(count(StandInUsbTableHooks::Removed, row), 1);
  EXPECT_EQ(count(StandInUsbTableHooks::Revoked, row), 1);
  EXPECT_EQ(param("usb_manu_", row + 1), "-");
  EXPECT_EQ(text(row, 1), "<-1>");

  ASSERT_GT(sim->plug(makeSimLoopbackDevice("S1"), 1, "1.2.3"), 0);
  // 99 ticks after removal the gone row still holds its place, so the same device at the same
  // devpath is not inserted.
  advance(99);
  EXPECT_EQ(rescanUsbDevices(), 0) << "not offered while its gone row is kept";
  EXPECT_EQ(usbDeviceTable().rows[row].state, USB_ROW_GONE);

  // At exactly 100 ticks the gone row is freed and the device is inserted again, back into the
  // same row, with no gone rows left.
  advance(1);
  EXPECT_EQ(rescanUsbDevices(), 1) << "freed at 100 ticks, then inserted again";
  EXPECT_EQ(rowOf("1.2.3"), row);
  EXPECT_EQ(rowsInState(USB_ROW_GONE), 0);
}

// The snapshot readers copy a row as the table holds it: every row that is
// not free, gone ones too, in row order; texts end at their field even
// without a NUL; a row number outside the table gives nothing.
TEST_F(UsbTableTest, SnapshotsCopyTheRowsThatAreNotFree) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("LB0001"), 1, "1.2"), 0);
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("LB0002"), 1, "1.4"), 0);
  ASSERT_EQ(rescanUsbDevices(), 2);
  int kept = rowOf("1.2", 1);
  int gone = rowOf("1.4", 1);
  ASSERT_TRUE(sim->unplug(1, "1.4"));
  ASSERT_EQ(rescanUsbDevices(), 0);
  // The manufacturer field is filled to its full size with no NUL, so the snapshot text must stop
  // at the field's 64 bytes.
  memset(usbDeviceTable().rows[kept].manufacturer, 'M', sizeof usbDeviceTable().rows[kept].manufacturer);

  std::vector<UsbRowSnapshot> rows = usbTableSnapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LT(rows[0].row, rows[1].row);
  // Rows come in row order, not plug order, so each snapshot is picked by its row number.
  const UsbRowSnapshot &a = rows[0].row == kept ? rows[0] : rows[1];
  const UsbRowSnapshot &b = rows[0].row == kept ? rows[1] : rows[0];
  EXPECT_EQ(a.state, USB_ROW_PRESENT);
  EXPECT_TRUE(a.listed());
  EXPECT_EQ(a.port, 2);
  EXPECT_EQ(a.vendorId, 0xfff0);
  EXPECT_EQ(a.configCount, 2);
  EXPECT_EQ(a.inEndpoints[2], 3);
  EXPECT_EQ(a.serialText(), "LB0001");
  EXPECT_EQ(a.productText(), "Bulk Loopback Device");
  EXPECT_EQ(a.manufacturerText(), std::string(64, 'M'));
  EXPECT_EQ(b.row, gone);
  EXPECT_EQ(b.state, USB_ROW_GONE);
  EXPECT_FALSE(b.listed());
  EXPECT_EQ(b.goneTick, usbDeviceTable().rows[gone].goneTick);

  UsbRowSnapshot one;
  ASSERT_TRUE(usbRowSnapshot(kept, &one));
  EXPECT_EQ(one.row, kept);
  EXPECT_EQ(one.serialText(), "LB0001");
  // The last row is free and still gives a snapshot with state FREE; only row numbers outside 0 to
  // kUsbTableRows - 1 give false.
  ASSERT_TRUE(usbRowSnapshot(kUsbTableRows - 1, &one));
  EXPECT_EQ(one.state, USB_ROW_FREE);
  EXPECT_FALSE(usbRowSnapshot(-1, &one));
  EXPECT_FALSE(usbRowSnapshot(kUsbTableRows, &one));
}

TEST_F(UsbTableTest, ReEnumerationKeepsTheRowOnlyBehindDeepHubs) {
  struct Case {
    const char *devpath;
    bool keepsRow;
  } cases[] = {{"1.4", false}, {"1.4.2", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.devpath);
    clearTable();
    standInUsbTableHooks().clear();
    ASSERT_GT(sim->plug(makeSimLoopbackDevice("R"), 1, c.devpath), 0);
    ASSERT_EQ(rescanUsbDevices(), 1);
    int row = rowOf(c.devpath);
    // replug gives the device a new number at the same devpath. At 1.4 (level 2, not above the
    // threshold) the old row goes GONE and a new one is added; at 1.4.2 (level 3) the row is kept
    // and takes the new number.
    int newNumber = sim->replug(1, c.devpath);
    ASSERT_GT(newNumber, 0);
    int added = rescanUsbDevices();
    int now = rowOf(c.devpath);
    ASSERT_GE(now, 0);
    EXPECT_EQ(usbDeviceTable().rows[now].deviceNumber, newNumber);
    if (c.keepsRow) {
      EXPECT_EQ(added, 0);
      EXPECT_EQ(now, row);
      EXPECT_EQ(count(StandInUsbTableHooks::Removed, row), 0);
    } else {
      EXPECT_EQ(added, 1);
      EXPECT_NE(now, row);
      EXPECT_EQ(usbDeviceTable().rows[row].state, USB_ROW_GONE);
    }
    sim->unplug(1, c.devpath);
  }
}

TEST_F(UsbTableTest, TwoDigitPortsWithTheSameFingerprintAreTwoDevices) {
  int32_t level, hash10, hash14;
  usbDevpathPosition("1.10", &level, &hash10);
  usbDevpathPosition("1.14", &level, &hash14);
  // With the same serial and colliding fingerprints, both devices still get a row each, so the
  // fingerprint alone does not merge them.
  ASSERT_EQ(hash10, hash14) << "the fingerprint collides";
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("SAME"), 1, "1.10"), 0);
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("SAME"), 1, "1.14"), 0);
  EXPECT_EQ(rescanUsbDevices(), 2);
  EXPECT_GE(rowOf("1.10"), 0);
  EXPECT_GE(rowOf("1.14"), 0);
}

TEST_F(UsbTableTest, HubsAreNeverListedAndHidFollowsKivHid) {
  ASSERT_GT(sim->plug(makeSimHub(), 1, "1.1"), 0);
  ASSERT_GT(sim->plug(makeSimHidDevice("K"), 1, "1.1.2"), 0);
  // The count of 1 is the HID device alone; the hub at 1.1 gets no row.
  EXPECT_EQ(rescanUsbDevices(), 1);
  EXPECT_EQ(rowOf("1.1"), -1);
  int row = rowOf("1.1.2");
  ASSERT_GE(row, 0);

  // Turning kiv_hid off hides the HID device on the next scan, so its row turns GONE; after 100
  // ticks it is freed, and turning kiv_hid on lists the device again.
  setHid(false);
  EXPECT_EQ(rescanUsbDevices(), 0);
  EXPECT_EQ(usbDeviceTable().rows[row].state, USB_ROW_GONE);
  advance(100);
  rescanUsbDevices();
  EXPECT_EQ(usbDeviceTable().rows[row].state, USB_ROW_FREE);

  setHid(true);
  EXPECT_EQ(rescanUsbDevices(), 1);
}

// With kiv_hid off a device is hidden for its own HID interfaces only, not
// for those of a device whose sysfs name merely starts with its name ("1-1"
// and "1-10:1.0").
TEST_F(UsbTableTest, HidOffHidesOnlyTheDeviceTheHidInterfaceBelongsTo) {
  struct Case {
    const char *stick;
    const char *keyboard;
  } cases[] = {{"1", "10"}, {"1.1", "1.12"}, {"2", "2.1"}};
  // In each pair the keyboard's sysfs name starts with the stick's, as 1-1 and 1-10 do; only the
  // keyboard, which has the HID interface, is hidden.
  setHid(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("stick ") + c.stick + ", keyboard " + c.keyboard);
    clearTable();
    ASSERT_GT(sim->plug(makeSimLoopbackDevice("STICK"), 1, c.stick), 0);
    ASSERT_GT(sim->plug(makeSimHidDevice("KBD"), 1, c.keyboard), 0);
    EXPECT_EQ(rescanUsbDevices(), 1);
    EXPECT_GE(rowOf(c.stick), 0);
    EXPECT_EQ(rowOf(c.keyboard), -1);
    sim->unplug(1, c.keyboard);
    sim->unplug(1, c.stick);
  }
}

TEST_F(UsbTableTest, ANodeThatDoesNotOpenMakesTheRowGone) {
  // sysfs shows a device the host cannot open.
  std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice("GHOST");
  // Device number 9 exists in sysfs only, so opening its node fails during the scan.
  writeSimSysfsDevice(*m, 1, "1.5", 9);
  EXPECT_EQ(rescanUsbDevices(), 0);
  int gone = -1;
  // The gone row's number is not known beforehand, so it is found by its state.
  for (int i = 0; i < kUsbTableRows; ++i)
    if (usbDeviceTable().rows[i].state == USB_ROW_GONE)
      gone = i;
  ASSERT_GE(gone, 0);
  EXPECT_EQ(count(StandInUsbTableHooks::Removed, gone), 1);
  // Removed fires for the row but Attached never does, since the device was never listed.
  EXPECT_EQ(count(StandInUsbTableHooks::Attached, gone), 0);
}

TEST_F(UsbTableTest, TheTableIsFullAtItsProductSize) {
  // This product setting sizes the table at 5 rows with a hub threshold of 1; parameters for rows
  // 6 and up do not exist.
  setUsbTableProduct(999, 353);
  EXPECT_EQ(usbDeviceTable().usbTableSize, 5);
  EXPECT_EQ(usbDeviceTable().hubLevelThreshold, 1);
  EXPECT_EQ(param("usb_manu_", 5), "-");
  EXPECT_EQ(param("usb_owner_", 6), "<missing>") << "rows above the size are hidden";
  EXPECT_EQ(param("usb_slot_", 40), "<missing>");
  for (int p = 1; p <= 6; ++p)
    ASSERT_GT(sim->plug(makeSimLoopbackDevice(std::to_string(p)), 1, "1." + std::to_string(p)), 0);
  // Six devices, five rows: the sixth finds no free row and is not added.
  EXPECT_EQ(rescanUsbDevices(), 5);
  EXPECT_EQ(rowsInState(USB_ROW_PRESENT), 5);
  setUsbTableProduct(353, 353);
  EXPECT_EQ(usbDeviceTable().usbTableSize, 40);
}

TEST_F(UsbTableTest, ResetFreesRequestsStillLinked) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("P"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.2");
  // purbPopulation counts live Purb objects, so the difference shows whether resetUsbRow deleted
  // the three requests still linked in the row.
  int before = purbPopulation.load();
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  for (int i = 0; i < 3; ++i) {
    Purb *p = new Purb;
    p->flags = Purb::Abort;
    ASSERT_TRUE(p->allocateSubRequests(2, 0));
    e.requests.append(p);
  }
  EXPECT_EQ(purbPopulation.load(), before + 3);
  resetUsbRow(row);
  EXPECT_EQ(purbPopulation.load(), before);
  EXPECT_TRUE(e.requests.listEmpty());
  EXPECT_EQ(e.state, USB_ROW_FREE);
  // The emptied list's head keeps the sentinel tag.
  EXPECT_EQ(e.requests.tag, Purb::kSentinelTag);
}

TEST_F(UsbTableTest, RowMatchesPortOnlyForListedRows) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("M"), 1, "1.3"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.3");
  // rowMatchesPort gives 1 only for a listed row on that port; a negative row, row 40 and, after
  // unplug and rescan, the gone row all give 0.
  EXPECT_EQ(rowMatchesPort(row, 3), 1);
  EXPECT_EQ(rowMatchesPort(row, 4), 0);
  EXPECT_EQ(rowMatchesPort(-1, 3), 0);
  EXPECT_EQ(rowMatchesPort(40, 3), 0);
  sim->unplug(1, "1.3");
  rescanUsbDevices();
  EXPECT_EQ(rowMatchesPort(row, 3), 0);
}

} // namespace

// A device found before the parameter store is installed keeps its row
// values: they are written once the store is there, and a later write (its
// removal) still wins over them.
TEST_F(UsbTableTest, ADeviceFoundBeforeTheStoreIsInstalledKeepsItsValues) {
  // Without a store, the parameter values written during the scan are held for the row instead.
  vym::params::setParamTable(nullptr);
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("EARLY1"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.2", 1);
  ASSERT_GE(row, 0);
  setParamTable(params.get());
  EXPECT_EQ(param("usb_owner_", row + 1), "-") << "nothing written while there was no store";
  // applyKeptDeviceParams writes the held owner, serial and slot values into the store.
  applyKeptDeviceParams();
  EXPECT_EQ(param("usb_owner_", row + 1), "Available");
  EXPECT_EQ(param("usb_sern_", row + 1), "EARLY1");
  EXPECT_EQ(param("usb_slot_", row + 1), "2");

  // Kept again, then removed with the store back: the removal is what stays.
  vym::params::setParamTable(nullptr);
  // A value held while the store is absent, then a direct write of "-" once it is back: applying
  // the held values must not bring back "Available".
  usbParams().setDeviceParam("usb_owner_", row + 1, "Available");
  setParamTable(params.get());
  usbParams().setDeviceParam("usb_owner_", row + 1, "-");
  applyKeptDeviceParams();
  EXPECT_EQ(param("usb_owner_", row + 1), "-");
}
