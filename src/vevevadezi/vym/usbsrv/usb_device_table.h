// The USB device table: the server's picture of the USB devices plugged into
// the box.
//
// Up to 40 rows, one per device, built from the kernel's sysfs tree
// ("/sys/bus/usb/devices") and completed from each device's usbfs node below
// "/dev/bus/usb" (through the usbfs seam). A row holds where the device sits on
// the bus, the box port it hangs on, its descriptors and strings, its node while
// open, the client that owns it, and the transfer requests in flight.
//
// Locks, in the order they may be taken: the rescan lock (scans are exclusive)
// -> the table lock (row states and texts, for readers that walk rows) -> a
// row's mutex (recursive: its request list, owner and caches). Hooks run with
// none of them held except the rescan lock. Never take the table lock while
// holding a row mutex.
#pragma once

#include <atomic>
#include <forward_list>
#include <memory>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/usbsrv/urb/purb.h"

namespace vym::usbsrv {

class UsbSrvChannel;

constexpr int kUsbTableRows = 40;
// The highest USB port number of any product (ports count from 1): as far
// as the per-port parameters go.
constexpr int kMaxBoxPorts = static_cast<int>(params::kMaxUsbPorts);
// A gone row is kept this many ticks before it is freed.
constexpr int64_t kUsbGoneRetentionTicks = 100;
// Most configurations a device may declare.
constexpr int kUsbMaxConfigurations = 8;
// Most string descriptors cached per row.
constexpr size_t kUsbMaxCachedStrings = 256;
// Most interface numbers kept per configuration.
constexpr int kUsbMaxConfigInterfaces = 64;

enum UsbRowState : int32_t {
  USB_ROW_FREE = 0,
  USB_ROW_GONE = 1,
  USB_ROW_PRESENT = 2,
  USB_ROW_IN_USE = 3,
};

enum UsbSpeed : int32_t {
  USB_SPEED_UNKNOWN_CODE = 0,
  USB_SPEED_LOW_CODE = 1,
  USB_SPEED_FULL_CODE = 2,
  USB_SPEED_HIGH_CODE = 3,
  USB_SPEED_SUPER_CODE = 5,
};

// What a scan reads from sysfs for one device.
struct UsbSysfsRecord {
  int32_t speed = 0;
  int32_t busNumber = 0;
  int32_t level = 0;
  int32_t pathHash = 0;
  int32_t deviceNumber = 0;
  int32_t versionMajor = 0;
  int32_t versionMinor = 0;
  int32_t deviceClass = 0;
  int32_t deviceSubClass = 0;
  int32_t vendorId = 0;
  int32_t productId = 0;
  int32_t bcdDeviceHigh = 0;
  int32_t bcdDeviceLow = 0;
  // Device texts, kept as the bytes sysfs gave (at most 63, cut at the first
  // newline); they come from the device and are escaped where shown.
  char manufacturer[64] = {};
  char product[64] = {};
  char serial[64] = {};
  // The sysfs "devpath" text; compared besides pathHash, whose fingerprint
  // collides for two-digit ports.
  char devpath[64] = {};
  int32_t maxPower = 0;
  int32_t devMajor = 0;
  int32_t devMinor = 0;
  int32_t port = 0;
};

// One configuration: its 9-byte descriptor and the numbers of its interfaces
// with alternate setting 0, in file order.
struct UsbConfigRecord {
  uint8_t descriptor[9] = {};
  uint8_t interfaceCount = 0;
  uint8_t interfaces[kUsbMaxConfigInterfaces] = {};
  uint8_t configurationValue() const { return descriptor[5]; }
};

// A string descriptor as the device delivered it; an empty entry marks one the
// device failed to deliver.
struct UsbStringEntry {
  uint8_t index = 0;
  uint16_t language = 0;
  std::vector<uint8_t> bytes;
};

class UsbDeviceEntry : public UsbSysfsRecord {
public:
  UsbDeviceEntry();
  UsbDeviceEntry(const UsbDeviceEntry &) = delete;
  UsbDeviceEntry &operator=(const UsbDeviceEntry &) = delete;

  int rowIndex() const { return row_; }

  // The row mutex (recursive). muxIn: 1 when locked; a failure is printed and
  // gives 0.
  int muxIn();
  int unlock();

  // 1 when the record is the device of this row (see the scan); takes a new
  // device number when the row's level is above the hub level threshold. Under
  // the row mutex.
  int isSameDevice(const UsbSysfsRecord &record);

  // Opens the node "/dev/bus/usb/BBB/DDD" with flags: into *fd when fd is given
  // (a temporary descriptor the caller closes), else into the row's own fd
  // (refused when that is open, also when another thread stored one first:
  // errno EBUSY). When open fails, a present or in-use row gets the removal
  // hook and becomes gone. 1/0.
  int openNode(int flags, int *fd = nullptr);
  // 1 when the row's own fd was open and is now closed.
  int closeNode();

  // Opens the node, reads the descriptors (fetchDescriptors) and on success the
  // strings (prefetchStrings), closes the node. 1/0.
  int readDescriptors();
  void prefetchStrings();
  // String index into buf as bytes (UTF-16 characters outside Latin-1 become
  // '?'), on the row's fd. Length of the text, or -1.
  int readString(int index, char *buf, int size);
  // GET_DESCRIPTOR(string) on fd through the cache; see usb_strings.cpp.
  int getStringDescriptor(int fd, int language, int index, uint8_t *buf, int len);
  void cacheString(int language, int index, const uint8_t *data, int len);
  // -1 no entry, 0 an empty entry, else the bytes copied (at most len).
  int cachedString(int language, int index, uint8_t *buf, int len);
  // Frees the string and configuration caches, zeroes the device descriptor.
  void freeCaches();

  // Fields besides the sysfs record. state changes under the table lock.
  std::atomic<int32_t> state{USB_ROW_FREE};
  // 1 from the scan's taking the row until its attach hook has written the
  // row's parameters: until then no client lists or connects it, so a
  // connect's owner is never overwritten by the attach's "Available".
  std::atomic<uint8_t> attaching{0};
  uint8_t vanished = 0;
  std::atomic<int32_t> fd{-1};
  std::atomic<uint8_t> resetPending{0};
  uint32_t goneTick = 0;
  uint8_t languageKnown = 0;
  uint16_t languageId = 0;
  uint8_t deviceDescriptor[18] = {};
  int32_t configIndex = -1;
  // bNumConfigurations records while descriptors are known.
  std::unique_ptr<UsbConfigRecord[]> configCache;
  int configSlots = 0;
  // Newest first.
  std::forward_list<UsbStringEntry> stringCache;
  uint8_t inEndpoints[4] = {1, 0, 0, 0};
  uint8_t outEndpoints[4] = {1, 0, 0, 0};
  uint8_t configCount = 0;
  uint8_t interfaceCount = 0;
  uint8_t videoDevice = 0;
  UsbSrvChannel *deviceChannel = nullptr;
  UsbSrvChannel *owner = nullptr;
  // Sentinel of the circular request list.
  Purb requests;
  // Held by whoever opens, probes or hands the row's node to a new holder
  // (connect, claim probe, set-configuration's reopen), so that no two of
  // them overlap. Taken before the table lock and the row mutex.
  std::mutex nodeLock;

private:
  friend struct UsbDeviceTable;
  friend void resetUsbRow(int row);
  int row_ = -1;
  std::recursive_mutex mutex_;
};

struct UsbDeviceTable {
  UsbDeviceTable();
  UsbDeviceEntry rows[kUsbTableRows];
  // Rows in use (5 to 40) and the hub level threshold, set from the product.
  std::atomic<int32_t> usbTableSize{5};
  std::atomic<int32_t> hubLevelThreshold{1};
  // The product number that maps bus positions to ports (ProductInfo's
  // product_id).
  std::atomic<int32_t> productId{0};
  std::mutex tableLock;
  std::mutex rescanLock;
};

// The one table of the process; it lives until the process ends.
UsbDeviceTable &usbDeviceTable();

// A copy of one row, taken under the table lock: what the pages, the device
// events and the observation commands read of a row (the sysfs record with
// the port, the state and the descriptor summary).
struct UsbRowSnapshot : UsbSysfsRecord {
  int row = -1;
  int32_t state = USB_ROW_FREE;
  uint32_t goneTick = 0;
  uint8_t configCount = 0;
  uint8_t interfaceCount = 0;
  bool video = false;
  uint8_t inEndpoints[4] = {};
  uint8_t outEndpoints[4] = {};

  bool listed() const { return state == USB_ROW_PRESENT || state == USB_ROW_IN_USE; }
  // The device texts up to their first NUL (within their field), as the
  // device gave them.
  std::string manufacturerText() const;
  std::string productText() const;
  std::string serialText() const;
};

// The snapshot of a row (0 to kUsbTableRows - 1); false for another number.
bool usbRowSnapshot(int row, UsbRowSnapshot *out);
// The snapshots of the table's rows (up to its size) that are not free, in
// row order, all taken under one hold of the table lock.
std::vector<UsbRowSnapshot> usbTableSnapshot();
// Live transfer requests (with the list sentinels), shown as "Population".
extern std::atomic<int32_t> purbPopulation;

// Sets the table size and hub level threshold for a `usbtable_product_id`, the
// product number for the port mapping, and hides the per-device parameters of
// the rows the product does not have.
void setUsbTableProduct(int usbtableProductId, int productId);

// Mounts sysfs when the appliance has none and creates "/dev/bus/usb/" (mode
// 0777, set explicitly: the process umask is never changed) when missing. 1/0.
int prepareUsbDevDirs();
// 0 when a line of "/proc/mounts" contains pattern, else -1.
int isMounted(const char *pattern);
// The same on any mounts file (whole lines are matched).
int isMountedIn(const char *mountsFile, const char *pattern);

// Rescans sysfs: frees rows gone for 100 ticks, inserts new devices, marks
// vanished ones gone. A caller that found a scan running waits for it and does
// not scan again. Returns the number of new rows.
int rescanUsbDevices();
// 1 new row, 0 already listed, -1 table full or descriptors unreadable.
int insertUsbDevice(const UsbSysfsRecord &record);
// Tests only: called by the attach with the row after its descriptors were
// read and before its attach hook runs (null: nothing). Not while a scan runs.
void setAttachPauseForTesting(void (*pause)(int row));
// Frees the row: caches, requests, node, owner; state free.
void resetUsbRow(int row);

void lockUsbTable(bool on);
int isValidRow(int row);
// 1 when the row is valid, on that port, present or in use, and attached.
int rowMatchesPort(int row, int port);

// Creates the node "/dev/bus/usb/BBB/DDD" (character device devMajor:devMinor,
// mode 0777) and its directory when missing. 1/0.
int makeDeviceNode(const UsbSysfsRecord &record);

// Reads a row's text for other subsystems; under the table lock. Fields: 1
// manufacturer, 2 product, 3 serial, 4 owner address, 5 in use, 6 product id, 7
// vendor id. Length written, or -1 when the row is out of range or not present
// or in use.
int getUsbDeviceText(int row, int field, char *buf, int size);

// USBDEVFS_CONTROL on fd: len bytes of buf are zeroed first. -1 with errno
// EBADF without a descriptor, else the request's result (-1 with errno on
// failure).
int controlRequest(int fd, int request, int requestType, int value, int index, uint8_t *buf, int len,
                   int timeoutMs);

} // namespace vym::usbsrv
