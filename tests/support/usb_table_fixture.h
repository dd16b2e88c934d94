// A box root in a temporary directory with the simulated USB host at the
// usbfs seam, a clock the test moves, the recording hooks and the in-memory
// parameters. The table is emptied before and after each test.
#pragma once

#include <atomic>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>

#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

// The tick count is a function-local static, so every fixture and the clock read the same counter;
// SetUp puts it back to 1000 before each test.
inline std::atomic<int64_t> &testTicks() {
  static std::atomic<int64_t> ticks{1000};
  return ticks;
}

// A plain function form of the counter that resetTickClockForTesting can take, so the runtime's
// ticks move only when advance() adds to them.
inline int64_t testTickSource() {
  return testTicks().load();
}

class UsbTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the pattern must be a writable array;
    // root copies the result before the array goes out of scope.
    char pattern[] = "/tmp/usbtable-XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root = made;
    vym::platform::setFileSystemRoot(root);
    mkdir((root + "/romfs").c_str(), 0755);
    testTicks() = 1000;
    // The clock is switched before the simulated host and the parameter table are built, so
    // anything they stamp already reads the test's ticks.
    vym::runtime::resetTickClockForTesting(nullptr, testTickSource);
    sim.reset(new vym::sim::SimUsb);
    setUsbFs(sim.get());
    params = vym::params::ParamTable::build();
    setParamTable(params.get());
    vym::params::installParamSettingsSource();
    vym::usbsrv::standInUsbTableHooks().clear();
    vym::usbsrv::setUsbTableProduct(353, 353);
    clearTable();
    // The hooks are cleared a second time because clearTable's row resets may record calls, and
    // count() must see only the calls the test itself causes.
    vym::usbsrv::standInUsbTableHooks().clear();
  }

  void TearDown() override {
    // Teardown runs in reverse of setup: the table is emptied while the usbfs seam and parameters
    // still exist, and the seam is detached before the simulator it points at is destroyed.
    clearTable();
    vym::platform::setUsbFs(nullptr);
    sim.reset();
    vym::config::setSettingsSource(nullptr);
    vym::params::setParamTable(nullptr);
    params.reset();
    vym::runtime::resetTickClockForTesting(nullptr, nullptr);
    vym::platform::setFileSystemRoot("");
    // The temporary root is removed through the shell, and its exit code is ignored, so a failed
    // removal does not fail the test.
    std::string cmd = "rm -rf '" + root + "'";
    int rc = system(cmd.c_str());
    (void)rc;
  }

  static void clearTable() {
    for (int i = 0; i < vym::usbsrv::kUsbTableRows; ++i)
      vym::usbsrv::resetUsbRow(i);
  }

  void advance(int64_t ticks) { testTicks() += ticks; }

  // The row holding the device at a devpath (present or in use), or -1.
  static int rowOf(const char *devpath, int bus = 1) {
    vym::usbsrv::UsbDeviceTable &t = vym::usbsrv::usbDeviceTable();
    for (int i = 0; i < t.usbTableSize; ++i) {
      const vym::usbsrv::UsbDeviceEntry &e = t.rows[i];
      // Rows whose state is below USB_ROW_PRESENT are skipped, so a freed row that still holds an
      // old devpath is not matched.
      if (e.state >= vym::usbsrv::USB_ROW_PRESENT && e.busNumber == bus && std::string(e.devpath) == devpath)
        return i;
    }
    return -1;
  }

  static int rowsInState(int state) {
    int n = 0;
    for (int i = 0; i < vym::usbsrv::usbDeviceTable().usbTableSize; ++i)
      n += vym::usbsrv::usbDeviceTable().rows[i].state == state ? 1 : 0;
    return n;
  }

  static std::string text(int row, int field, int size = 64) {
    // The buffer starts as "unchanged" so a call that reports success without writing shows up; a
    // negative result n is returned as "<n>" instead of the buffer.
    char buf[128] = "unchanged";
    int n = vym::usbsrv::getUsbDeviceText(row, field, buf, size);
    return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf);
  }

  // Counts the recorded hook calls of one kind on one row since the last clear in SetUp.
  int count(vym::usbsrv::StandInUsbTableHooks::Kind kind, int row) {
    int n = 0;
    for (const auto &c : vym::usbsrv::standInUsbTableHooks().calls())
      n += c.kind == kind && c.row == row ? 1 : 0;
    return n;
  }

  // A per-device parameter's text, "<missing>" when it does not exist or is
  // hidden.
  static std::string param(const char *family, int number) {
    vym::params::Param *p = vym::params::paramTable()->find(family, static_cast<int>(strlen(family)), number);
    return p != nullptr ? p->toText() : "<missing>";
  }

  // Stores kiv_hid as "on" or "off" straight through the parameter table.
  static void setHid(bool on) { vym::params::paramTable()->find("kiv_hid")->store(on ? "on" : "off", -1); }

  std::string root;
  std::unique_ptr<vym::sim::SimUsb> sim;
  std::unique_ptr<vym::params::ParamTable> params;
};
