// Reading a device's descriptors from its usbfs node.
//
// The node file holds the device descriptor followed by every configuration's
// descriptors as the device sent them. The bytes come from the device, so a
// hostile device controls every length in them: each record is read only as far
// as its own bLength reaches, and never into a field that it does not cover.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <new>
#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

// Reads exactly n bytes at the node's position; false on a short read.
bool readExact(int fd, uint8_t *buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    ssize_t r = platform::usbFs().read(fd, buf + have, n - have);
    if (r <= 0)
      return false;
    have += static_cast<size_t>(r);
  }
  return true;
}

bool skip(int fd, int bytes) {
  return bytes == 0 || platform::usbFs().lseek(fd, bytes, SEEK_CUR) > 0;
}

void countUp(uint8_t &counter) {
  if (counter < 255)
    ++counter;
}

} // namespace

// Fills deviceDescriptor, configCache, the counts and the string cache from
// the row's open node. 1/0.
int fetchDescriptors(UsbDeviceEntry &row) {
  int fd = row.fd.load();
  if (fd < 0 || platform::usbFs().lseek(fd, 0, SEEK_SET) != 0)
    return 0;
  if (!readExact(fd, row.deviceDescriptor, sizeof row.deviceDescriptor) ||
      row.deviceDescriptor[1] != USB_DT_DEVICE)
    return 0;
  int configurations = row.deviceDescriptor[17];
  if (configurations < 1 || configurations > kUsbMaxConfigurations) {
    printf("%s ERROR, configurations %d > %d\n", "fetchDescriptors", configurations, kUsbMaxConfigurations);
    return 0;
  }
  row.configCache.reset(new (std::nothrow) UsbConfigRecord[configurations]);
  if (!row.configCache) {
    row.configSlots = 0;
    return 0;
  }
  row.configSlots = configurations;
  row.configCount = 0;
  row.interfaceCount = 0;

  char text[255];
  uint8_t d[255];
  while (true) {
    if (!readExact(fd, d, 2) || d[0] < 4)
      return 1;
    int length = d[0];
    int type = d[1];
    if (type == USB_DT_CONFIG && length == USB_DT_CONFIG_SIZE) {
      // Check the count before the record is touched: an extra configuration
      // descriptor must not write past the cache.
      if (row.configCount >= configurations)
        return 0;
      UsbConfigRecord &config = row.configCache[row.configCount];
      row.configCount++;
      config.descriptor[0] = d[0];
      config.descriptor[1] = d[1];
      if (!readExact(fd, config.descriptor + 2, 7))
        return 0;
      if (config.descriptor[6] > 0)
        row.readString(config.descriptor[6], text, sizeof text);
    } else if (type == USB_DT_INTERFACE && length >= USB_DT_INTERFACE_SIZE) {
      // Only the 9 bytes of an interface descriptor are read; anything a longer
      // bLength claims is skipped. Shorter ones fall through as unknown below.
      if (!readExact(fd, d + 2, 7) || !skip(fd, length - USB_DT_INTERFACE_SIZE))
        return 0;
      countUp(row.interfaceCount);
      if (d[8] > 0)
        row.readString(d[8], text, sizeof text);
      if (d[5] == USB_CLASS_VIDEO)
        row.videoDevice = 1;
      if (row.configCount > 0 && d[3] == 0) {
        UsbConfigRecord &config = row.configCache[row.configCount - 1];
        if (config.interfaceCount < kUsbMaxConfigInterfaces)
          config.interfaces[config.interfaceCount++] = d[2];
      }
    } else if (type == USB_DT_ENDPOINT &&
               (length == USB_DT_ENDPOINT_SIZE || length == USB_DT_ENDPOINT_AUDIO_SIZE)) {
      if (!readExact(fd, d + 2, static_cast<size_t>(length - 2)))
        return 0;
      int kind = d[3] & USB_ENDPOINT_XFERTYPE_MASK;
      countUp((d[2] & USB_DIR_IN) != 0 ? row.inEndpoints[kind] : row.outEndpoints[kind]);
    } else if (!skip(fd, length - 2)) {
      return 0;
    }
  }
}

int UsbDeviceEntry::readDescriptors() {
  if (!openNode(O_RDWR))
    return 0;
  muxIn();
  int ok = fetchDescriptors(*this);
  if (ok)
    prefetchStrings();
  unlock();
  closeNode();
  return ok;
}

} // namespace vym::usbsrv
