// The table's rows: construction, locks, nodes, reset and the text readers.
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/usb_params.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::usbsrv {

namespace {

const char *const kUsbDevRoot = "/dev/bus/usb/";
// The mode of the node directories and nodes. It is set explicitly, since the
// process umask is never changed while threads run.
constexpr mode_t kUsbNodeMode = 0777;

// Creates a directory with kUsbNodeMode whatever the umask; one that exists
// already is left as it is. True when the directory exists afterwards.
bool makeOpenDirectory(const char *path) {
  if (mkdir(path, kUsbNodeMode) != 0)
    return errno == EEXIST;
  return chmod(path, kUsbNodeMode) == 0;
}

void nodePath(char *out, size_t size, int bus, int device) {
  snprintf(out, size, "%s/%03d/%03d", platform::appPath(kUsbDevRoot).c_str(), bus, device);
}

} // namespace

UsbDeviceEntry::UsbDeviceEntry() {
  requests.makeSentinel();
}

int UsbDeviceEntry::muxIn() {
  // A recursive mutex: the hooks and revocation may come back to a row their
  // caller already holds. lock() only fails on a broken mutex.
  mutex_.lock();
  return 1;
}

int UsbDeviceEntry::unlock() {
  mutex_.unlock();
  return 1;
}

UsbDeviceTable::UsbDeviceTable() {
  for (int i = 0; i < kUsbTableRows; ++i)
    rows[i].row_ = i;
}

UsbDeviceTable &usbDeviceTable() {
  // Never destroyed: client threads may still read rows while the process ends.
  static UsbDeviceTable *table = new UsbDeviceTable;
  return *table;
}

void setUsbTableProduct(int usbtableProductId, int productId) {
  config::ProductTraits traits = config::productTraits(static_cast<uint32_t>(usbtableProductId));
  int rows = traits.usbTableRows;
  int threshold = traits.hubLevelThreshold;
  UsbDeviceTable &t = usbDeviceTable();
  t.usbTableSize = rows;
  t.hubLevelThreshold = threshold;
  t.productId = productId;
  usbParams().hideDeviceRowsAbove(rows);
}

void lockUsbTable(bool on) {
  if (on)
    usbDeviceTable().tableLock.lock();
  else
    usbDeviceTable().tableLock.unlock();
}

int isValidRow(int row) {
  return row >= 0 && row < usbDeviceTable().usbTableSize ? 1 : 0;
}

int rowMatchesPort(int row, int port) {
  if (!isValidRow(row))
    return 0;
  const UsbDeviceEntry &e = usbDeviceTable().rows[row];
  int state = e.state.load();
  return e.port == port && (state == USB_ROW_PRESENT || state == USB_ROW_IN_USE) && e.attaching.load() == 0
             ? 1
             : 0;
}

int UsbDeviceEntry::openNode(int flags, int *out) {
  if (out == nullptr && fd.load() >= 0)
    return 0;
  // A rescan may give the row a new device number (under the row mutex).
  muxIn();
  int bus = busNumber;
  int device = deviceNumber;
  unlock();
  char path[256];
  nodePath(path, sizeof path, bus, device);
  int node = platform::usbFs().open(path, flags);
  if (node >= 0) {
    if (out != nullptr) {
      *out = node;
      return 1;
    }
    int none = -1;
    if (fd.compare_exchange_strong(none, node))
      return 1;
    // Another thread opened the row's node meanwhile: its descriptor stays.
    platform::usbFs().close(node);
    errno = EBUSY;
    return 0;
  }
  // The caller answers with the open's errno; the hooks below must not change it.
  int openErrno = errno;
  int state = this->state.load();
  if (state == USB_ROW_PRESENT || state == USB_ROW_IN_USE) {
    usbTableHooks().onDeviceRemoved(row_);
    lockUsbTable(true);
    goneTick = static_cast<uint32_t>(runtime::tickCount());
    this->state = USB_ROW_GONE;
    lockUsbTable(false);
  }
  errno = openErrno;
  return 0;
}

int UsbDeviceEntry::closeNode() {
  int node = fd.exchange(-1);
  if (node < 0)
    return 0;
  platform::usbFs().close(node);
  return 1;
}

void resetUsbRow(int row) {
  if (row < 0 || row >= kUsbTableRows)
    return;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  e.muxIn();
  e.freeCaches();
  // Requests still linked (a revoked row's aborted ones) are freed: the node is
  // closed below, so the kernel holds none of them.
  while (!e.requests.listEmpty())
    delete e.requests.next;
  e.closeNode();
  e.configIndex = -1;
  e.deviceChannel = nullptr;
  e.owner = nullptr;
  e.resetPending = 0;
  e.languageKnown = 0;
  e.languageId = 0;
  memset(e.inEndpoints, 0, sizeof e.inEndpoints);
  memset(e.outEndpoints, 0, sizeof e.outEndpoints);
  e.inEndpoints[0] = 1;
  e.outEndpoints[0] = 1;
  e.configCount = 0;
  e.interfaceCount = 0;
  e.videoDevice = 0;
  e.unlock();
  // The table lock is never taken under a row mutex.
  lockUsbTable(true);
  static_cast<UsbSysfsRecord &>(e) = UsbSysfsRecord();
  e.state = USB_ROW_FREE;
  e.attaching = 0;
  e.vanished = 0;
  lockUsbTable(false);
}

int makeDeviceNode(const UsbSysfsRecord &record) {
  char dir[256];
  snprintf(dir, sizeof dir, "%s/%03d", platform::appPath(kUsbDevRoot).c_str(), record.busNumber);
  if (!makeOpenDirectory(dir))
    return 0;
  char node[300];
  snprintf(node, sizeof node, "%s/%03d", dir, record.deviceNumber);
  struct stat st;
  if (stat(node, &st) == 0)
    return 1;
  dev_t dev = makedev(static_cast<unsigned>(record.devMajor), static_cast<unsigned>(record.devMinor));
  if (mknod(node, S_IFCHR | kUsbNodeMode, dev) != 0)
    return 0;
  // mknod applies the process umask; the node gets its mode explicitly.
  return chmod(node, kUsbNodeMode) == 0 ? 1 : 0;
}

int isMountedIn(const char *mountsFile, const char *pattern) {
  FILE *f = fopen(mountsFile, "re");
  if (f == nullptr)
    return -1;
  char *line = nullptr;
  size_t capacity = 0;
  int result = -1;
  // Whole lines: a pattern never straddles two reads.
  while (getline(&line, &capacity, f) >= 0)
    if (strstr(line, pattern) != nullptr) {
      result = 0;
      break;
    }
  free(line);
  fclose(f);
  return result;
}

int isMounted(const char *pattern) {
  return isMountedIn("/proc/mounts", pattern);
}

int prepareUsbDevDirs() {
  // sysfs is mounted by the daemon only on the appliance itself; below a box
  // root the simulator provides the tree.
  if (platform::fileSystemRoot().empty() && isMounted("/sys") != 0) {
    if (mount("none", "/sys", "sysfs", 0, nullptr) != 0) {
      perror("mount sysfs");
      return 0;
    }
  }
  // The process umask is left alone (other threads run and create files): the
  // directories get their mode explicitly.
  std::string usb = platform::appPath(kUsbDevRoot);
  struct stat st;
  if (stat(usb.c_str(), &st) == 0)
    return 1;
  std::string bus = platform::appPath("/dev/bus");
  return makeOpenDirectory(bus.c_str()) && makeOpenDirectory(usb.c_str()) ? 1 : 0;
}

int getUsbDeviceText(int row, int field, char *buf, int size) {
  if (buf == nullptr || size <= 0 || !isValidRow(row))
    return -1;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  // The owner's address comes from the server code, outside the table lock.
  uint8_t address[16];
  int addressLength = 0;
  if (field == 4 && e.state.load() == USB_ROW_IN_USE)
    addressLength = usbTableHooks().ownerAddress(row, address, sizeof address);

  std::lock_guard<std::mutex> guard(usbDeviceTable().tableLock);
  int state = e.state.load();
  if (state < USB_ROW_PRESENT)
    return -1;
  buf[0] = 0;
  const char *text = nullptr;
  switch (field) {
  case 1:
    text = e.manufacturer;
    break;
  case 2:
    text = e.product;
    break;
  case 3:
    text = e.serial;
    break;
  case 4:
    if (state == USB_ROW_IN_USE && addressLength >= 9)
      snprintf(buf, static_cast<size_t>(size), "%03d.%03d.%03d.%03d", address[5], address[6], address[7],
               address[8]);
    else
      snprintf(buf, static_cast<size_t>(size), "----");
    return static_cast<int>(strlen(buf));
  case 5:
    if (state == USB_ROW_IN_USE && size > 1) {
      buf[0] = '1';
      buf[1] = 0;
    }
    return static_cast<int>(strlen(buf));
  case 6:
    snprintf(buf, static_cast<size_t>(size), "0x%04X", e.productId);
    return static_cast<int>(strlen(buf));
  case 7:
    snprintf(buf, static_cast<size_t>(size), "0x%04X", e.vendorId);
    return static_cast<int>(strlen(buf));
  default:
    snprintf(buf, static_cast<size_t>(size), "id err !!");
    return static_cast<int>(strlen(buf));
  }
  size_t len = strnlen(text, 64);
  if (len < static_cast<size_t>(size)) {
    memcpy(buf, text, len);
    buf[len] = 0;
    return static_cast<int>(len);
  }
  return 0;
}

} // namespace vym::usbsrv
