// Rescanning sysfs: new devices get rows, vanished ones become gone, and gone
// rows are freed once they have been kept long enough.
#include <atomic>
#include <glob.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/usbsrv/table/usb_ids.h"
#include "vevevadezi/vym/usbsrv/table/usb_sysfs.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::usbsrv {

namespace {

// How long a task waits between tries of a busy rescan lock.
constexpr int64_t kRescanRetryTicks = 20;

// Optional hook that insertUsbDevice calls with the row index after the descriptors and names are
// in and before onDeviceAttached; null means no pause.
std::atomic<void (*)(int)> attachPause{nullptr};

// The row is listed and connectable from now on.
int endAttach(UsbDeviceEntry &row, int result) {
  // The result is passed through so that a caller can end with `return endAttach(row, -1)`;
  // rowMatchesPort refuses the row while `attaching` is nonzero.
  row.attaching = 0;
  return result;
}

// Reports the path that glob could not read; with GLOB_ERR set the glob stops regardless, and
// scanUsbDevices then finds no devices.
int globError(const char *path, int error) {
  fprintf(stderr, "glob %s: %s\n", path, strerror(error));
  return 0;
}

bool isHub(const UsbSysfsRecord &r) {
  // Device class 9 with subclass 0 is a hub, which is never offered as a device.
  return r.deviceClass == 9 && r.deviceSubClass == 0;
}

// True when one of the device's interface directories ("<path>:<c>.<i>") has
// interface class 3 (HID).
bool hasHidInterface(const glob_t &g, const char *path) {
  // The path must be followed by ':', so a device "1-1" does not pick up the interfaces "1-10:1.0"
  // of device "1-10".
  size_t len = strlen(path);
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    const char *p = g.gl_pathv[i];
    if (strncmp(p, path, len) != 0 || p[len] != ':')
      continue;
    // Stays -1 when the file cannot be read, so such an interface does not count as HID.
    int32_t interfaceClass = -1;
    std::string file = std::string(p) + "/bInterfaceClass";
    readSysfsValue(&interfaceClass, file.c_str(), true);
    if (interfaceClass == 3)
      return true;
  }
  return false;
}

// The pattern lists the device and interface entries whose names start with a digit 1 to 9; the
// result is the number of rows newly inserted, 0 when glob fails.
int scanUsbDevices() {
  bool hid = usbParams().hidEnabled();
  int product = usbDeviceTable().productId;
  std::string dir = platform::appPath(kUsbSysfsDevices);
  std::string pattern = dir + "/[1-9]*";
  glob_t g = {};
  int added = 0;
  if (glob(pattern.c_str(), GLOB_ERR, globError, &g) != 0) {
    globfree(&g);
    return 0;
  }
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    const char *path = g.gl_pathv[i];
    // Interfaces carry a colon in their name.
    if (strchr(path + dir.size(), ':') != nullptr)
      continue;
    UsbSysfsRecord record;
    std::string base(path);
    readSysfsValue(&record.deviceClass, (base + "/bDeviceClass").c_str(), true);
    readSysfsValue(&record.deviceSubClass, (base + "/bDeviceSubClass").c_str(), true);
    if (isHub(record))
      continue;
    // When HID is off, a device is skipped for its device class 3 or for any HID interface found
    // in the same glob list.
    if (!hid && (record.deviceClass == 3 || hasHidInterface(g, path)))
      continue;
    if (!readSysfsDevice(path, &record, product))
      continue;
    makeDeviceNode(record);
    // Only a new row counts: a known device gives 0, and a full table or failed descriptor read
    // gives -1.
    if (insertUsbDevice(record) == 1)
      ++added;
  }
  globfree(&g);
  return added;
}

bool sameDevpath(const UsbSysfsRecord &a, const UsbSysfsRecord &b) {
  return strncmp(a.devpath, b.devpath, sizeof a.devpath) == 0;
}

} // namespace

int UsbDeviceEntry::isSameDevice(const UsbSysfsRecord &r) {
  muxIn();
  // Every identity field must match; clearing `vanished` below is what keeps rescanUsbDevices from
  // marking the row gone.
  bool same = busNumber == r.busNumber && level == r.level && pathHash == r.pathHash &&
              sameDevpath(*this, r) && versionMajor == r.versionMajor && versionMinor == r.versionMinor &&
              deviceClass == r.deviceClass && deviceSubClass == r.deviceSubClass && vendorId == r.vendorId &&
              productId == r.productId && bcdDeviceHigh == r.bcdDeviceHigh && bcdDeviceLow == r.bcdDeviceLow;
  // With hubLevelThreshold 2, a device at level 3 that comes back with a new number keeps its row;
  // at level 1 it does not match, gets a new row, and its old row becomes gone.
  if (same && deviceNumber != r.deviceNumber) {
    // Re-enumerated: still the same device only behind hubs deeper than the
    // threshold; it keeps its row and takes the new number.
    same = level > usbDeviceTable().hubLevelThreshold;
    if (same) {
      deviceNumber = r.deviceNumber;
      devMajor = r.devMajor;
      devMinor = r.devMinor;
    }
  }
  if (same)
    vanished = 0;
  unlock();
  return same ? 1 : 0;
}

int insertUsbDevice(const UsbSysfsRecord &record) {
  UsbDeviceTable &t = usbDeviceTable();
  int size = t.usbTableSize;
  UsbDeviceEntry *row = nullptr;
  {
    std::lock_guard<std::mutex> guard(t.tableLock);
    // The first free row is remembered, but the scan goes on over every used row so that a known
    // device is never inserted twice; isSameDevice takes each row mutex under the table lock.
    for (int i = 0; i < size; ++i) {
      UsbDeviceEntry &e = t.rows[i];
      if (e.state.load() == USB_ROW_FREE) {
        if (row == nullptr)
          row = &e;
        continue;
      }
      if (e.isSameDevice(record))
        return 0;
    }
    if (row == nullptr)
      return -1;
    static_cast<UsbSysfsRecord &>(*row) = record;
    row->vanished = 0;
    // From here until endAttach, rowMatchesPort refuses the row.
    row->attaching = 1;
    row->state = USB_ROW_PRESENT;
  }

  if (!row->readDescriptors())
    return endAttach(*row, -1);

  // The names are copied out under the table lock and the ids file is searched outside it, so
  // readers of the table are not held up by the file.
  if (row->manufacturer[0] == 0 || row->product[0] == 0) {
    char manufacturer[64], product[64];
    {
      std::lock_guard<std::mutex> guard(t.tableLock);
      memcpy(manufacturer, row->manufacturer, sizeof manufacturer);
      memcpy(product, row->product, sizeof product);
    }
    if (lookupUsbIds(platform::appPath(kUsbIdsPath).c_str(), record.vendorId, record.productId, manufacturer,
                     product)) {
      std::lock_guard<std::mutex> guard(t.tableLock);
      memcpy(row->manufacturer, manufacturer, sizeof manufacturer);
      memcpy(row->product, product, sizeof product);
    }
  }
  if (void (*pause)(int) = attachPause.load())
    pause(row->rowIndex());
  usbTableHooks().onDeviceAttached(row->rowIndex());
  return endAttach(*row, 1);
}

void setAttachPauseForTesting(void (*pause)(int row)) {
  attachPause = pause;
}

int rescanUsbDevices() {
  UsbDeviceTable &t = usbDeviceTable();
  // A thread that finds a scan running only waits for it to end and then returns 0, not the other
  // scan's count.
  if (!t.rescanLock.try_lock()) {
    // Another thread scans right now: wait for it, then take its result.
    runtime::Task *task = runtime::currentTask();
    bool locked = false;
    // A task keeps serving its messages while it waits; a wait that fails
    // falls back to blocking, never to spinning.
    while (task != nullptr && !locked && task->waitTicks(kRescanRetryTicks, -1) != 0)
      locked = t.rescanLock.try_lock();
    if (!locked)
      t.rescanLock.lock();
    t.rescanLock.unlock();
    return 0;
  }

  int size = t.usbTableSize;
  // The difference is unsigned, so it stays right across a wrap: goneTick 0xFFFFFFF0 and now 0x10
  // give 0x20.
  uint32_t now = static_cast<uint32_t>(runtime::tickCount());
  for (int i = 0; i < size; ++i) {
    UsbDeviceEntry &e = t.rows[i];
    if (e.state.load() == USB_ROW_GONE && now - e.goneTick >= kUsbGoneRetentionTicks)
      resetUsbRow(i);
  }
  {
    std::lock_guard<std::mutex> guard(t.tableLock);
    // Every present or in-use row is marked; the scan clears the mark on each row it finds again,
    // and whatever stays marked has vanished.
    for (int i = 0; i < size; ++i)
      t.rows[i].vanished = t.rows[i].state.load() >= USB_ROW_PRESENT ? 1 : 0;
  }

  int added = scanUsbDevices();

  for (int i = 0; i < size; ++i) {
    UsbDeviceEntry &e = t.rows[i];
    if (!e.vanished)
      continue;
    // The hooks run without the table lock; the lock is taken only to set the gone state and its
    // tick.
    usbTableHooks().onDeviceRemoved(i);
    usbTableHooks().revoke(i);
    std::lock_guard<std::mutex> guard(t.tableLock);
    e.vanished = 0;
    e.state = USB_ROW_GONE;
    e.goneTick = static_cast<uint32_t>(runtime::tickCount());
  }
  t.rescanLock.unlock();
  return added;
}

} // namespace vym::usbsrv
