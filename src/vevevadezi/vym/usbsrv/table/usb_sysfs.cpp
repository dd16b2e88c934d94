/*
 * Turns a device directory in the sysfs USB tree into a UsbSysfsRecord. readSysfsDevice reads each
 * numeric and text attribute file through the small readers, then derives speed, box port, tree
 * level and path hash from what it read. A device that matches the excluded vendor and product
 * pair, has an unparsable "dev", or has no port for the product is reported as not offered.
 */
#include "vevevadezi/vym/usbsrv/table/usb_sysfs.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_table.h"

namespace vym::usbsrv {

const char *const kUsbSysfsDevices = "/sys/bus/usb/devices";

namespace {

// Reads at most size - 1 bytes of a file and terminates them; the byte count,
// or -1 when the file cannot be opened or read.
int readSmallFile(const char *path, char *buf, int size) {
  buf[0] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  int total = 0;
  // Loops because read may return fewer bytes than asked. It stops at end of file or when the
  // buffer is full, keeping one byte for the terminator.
  while (total < size - 1) {
    ssize_t n = read(fd, buf + total, static_cast<size_t>(size - 1 - total));
    if (n < 0) {
      close(fd);
      buf[0] = 0;
      return -1;
    }
    if (n == 0)
      break;
    total += static_cast<int>(n);
  }
  close(fd);
  buf[total] = 0;
  return total;
}

void joinPath(char *out, size_t size, const char *dir, const char *name) {
  snprintf(out, size, "%s/%s", dir, name);
}

} // namespace

int readSysfsValue(int32_t *out, const char *path, bool hex) {
  // A private buffer per call: no buffer shared between callers, so no lock.
  char buf[64];
  int n = readSmallFile(path, buf, sizeof buf);
  if (n <= 0)
    return 1;
  // Drops a trailing newline before the number is parsed.
  if (n > 1 && buf[n - 1] == '\n')
    buf[n - 1] = 0;
  *out = static_cast<int32_t>(strtol(buf, nullptr, hex ? 16 : 10));
  return 1;
}

void readSysfsText(char buf[64], const char *path) {
  if (readSmallFile(path, buf, 64) < 0)
    buf[0] = 0;
  char *nl = strchr(buf, '\n');
  if (nl != nullptr)
    *nl = 0;
}

int32_t usbSpeedFromText(const char *text) {
  // A '.' as the second character marks the low-speed text, as in "1.5". Otherwise the first digit
  // decides: "12" gives full, "480" high and "5000" super, and anything else falls back to full.
  if (text[0] != 0 && text[1] == '.')
    return USB_SPEED_LOW_CODE;
  switch (text[0]) {
  case '1':
    return USB_SPEED_FULL_CODE;
  case '4':
    return USB_SPEED_HIGH_CODE;
  case '5':
    return USB_SPEED_SUPER_CODE;
  default:
    return USB_SPEED_FULL_CODE;
  }
}

void usbDevpathPosition(const char *devpath, int32_t *level, int32_t *pathHash) {
  uint32_t hash = 0;
  int32_t lev = 1;
  // Each '.' shifts the hash left by four bits and adds a level; each digit position folds in the
  // number that starts there. For "1.4.2" the hash goes 1, then 16 ^ 4 = 20, then 320 ^ 2 = 322,
  // at level 3. In "12", both 12 and 2 are folded in.
  for (int i = 0; i < 64 && devpath[i] != 0; ++i) {
    if (devpath[i] == '.') {
      hash <<= 4;
      ++lev;
      continue;
    }
    // The decimal number that starts here (0 for any other character), kept
    // small enough that a long digit run cannot overflow.
    uint32_t number = 0;
    for (int k = i, digits = 0; k < 64 && devpath[k] >= '0' && devpath[k] <= '9' && digits < 9; ++k, ++digits)
      number = number * 10 + static_cast<uint32_t>(devpath[k] - '0');
    hash ^= number;
  }
  *level = lev;
  *pathHash = static_cast<int32_t>(hash);
}

int portOfDevice(int product, int busNumber, const char *devpath) {
  int p[3] = {0, 0, 0};
  // Reads up to three numbers with any single-character separator; numbers missing from devpath
  // stay 0. "1.3.2" gives p1 = 1, p2 = 3, p3 = 2.
  sscanf(devpath, "%d%*c%d%*c%d", &p[0], &p[1], &p[2]);
  int p1 = p[0], p2 = p[1], p3 = p[2];
  switch (config::productTraits(static_cast<uint32_t>(product)).wiring) {
  case config::PortWiring::TwoPortHub:
    return p2 > 2 ? -2 : p2;
  case config::PortWiring::ThreeBuses:
    if (busNumber == 2)
      return 3 - p1;
    if (busNumber == 3)
      return 1;
    if (busNumber == 1)
      return 3;
    return 0;
  case config::PortWiring::TwoHubsOfFive:
    // Two groups of five ports: "2.3" maps to port 8.
    return (p1 - 1) * 5 + p2;
  case config::PortWiring::SixPortsAndHub:
    // A second number above 6 takes the third number counted from 7: "1.7.2" maps to port 8.
    return p2 <= 6 ? p2 : p3 + 6;
  case config::PortWiring::DisplayBoard:
    if (busNumber == 2)
      return 1;
    if (busNumber == 3 || busNumber == 4)
      return 2;
    return 1;
  case config::PortWiring::ThreePortsTwoBuses:
    if (p2 > 3)
      return -1;
    return busNumber == 1 || busNumber == 2 ? p2 : 0;
  case config::PortWiring::InternalHub:
  default: {
    // "1.3" maps to port 3, and a device with a single number, such as "2", takes that number.
    int port = p2 != 0 ? p2 : p1;
    return port >= 1 && port <= kMaxBoxPorts ? port : -1;
  }
  }
}

int readSysfsDevice(const char *path, UsbSysfsRecord *record, int productId) {
  char file[512];
  struct Number {
    const char *name;
    int32_t *out;
    bool hex;
  };
  int32_t bcdDevice = 0;
  const Number numbers[] = {{"busnum", &record->busNumber, false},   {"devnum", &record->deviceNumber, false},
                            {"bMaxPower", &record->maxPower, false}, {"bcdDevice", &bcdDevice, true},
                            {"idProduct", &record->productId, true}, {"idVendor", &record->vendorId, true}};
  // Each value is zeroed first because readSysfsValue leaves it untouched when the file is missing
  // or empty.
  for (const Number &n : numbers) {
    *n.out = 0;
    joinPath(file, sizeof file, path, n.name);
    readSysfsValue(n.out, file, n.hex);
  }
  // For example, bcdDevice 0x0210 gives a high byte of 0x02 and a low byte of 0x10.
  record->bcdDeviceHigh = (bcdDevice >> 8) & 0xff;
  record->bcdDeviceLow = bcdDevice & 0xff;

  // Never offered.
  if (record->vendorId == 0x0424 && record->productId == 0x2740)
    return 0;

  char dev[64], speed[64], version[64];
  struct Text {
    const char *name;
    char *out;
  };
  const Text texts[] = {{"dev", dev},
                        {"product", record->product},
                        {"serial", record->serial},
                        {"speed", speed},
                        {"version", version},
                        {"devpath", record->devpath},
                        {"manufacturer", record->manufacturer}};
  for (const Text &t : texts) {
    joinPath(file, sizeof file, path, t.name);
    readSysfsText(t.out, file);
  }

  // The "dev" text is "major:minor", such as "189:5"; without both numbers the device is not
  // offered.
  if (sscanf(dev, "%d:%d", &record->devMajor, &record->devMinor) != 2)
    return 0;
  record->speed = usbSpeedFromText(speed);
  record->port = portOfDevice(productId, record->busNumber, record->devpath);
  if (record->port < 0)
    return 0;
  usbDevpathPosition(record->devpath, &record->level, &record->pathHash);
  // Zeroed first because the sscanf below may match nothing. A version of "2.10" gives major 2 and
  // minor 10.
  record->versionMajor = 0;
  record->versionMinor = 0;
  sscanf(version, "%d.%02d", &record->versionMajor, &record->versionMinor);
  return 1;
}

} // namespace vym::usbsrv
