// A device's string descriptors: read once through control requests and kept
// in the row's cache, including the strings the device failed to deliver.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

constexpr int kStringTimeoutMs = 1000;
constexpr int kGetDescriptor = 6;
constexpr int kDeviceToHost = 0x80;
// A result of this size or more is taken as a failure.
constexpr int kMaxStringResult = 255;

// Errors of a request that never reached the device (a read-only open, a bad
// descriptor, an unplugged device): they say nothing about the string, so they
// are not cached; caching them would hide the string from every later client.
bool refusedBeforeTheDevice(int error) {
  switch (error) {
  case EPERM:
  case EACCES:
  case EBADF:
  case EFAULT:
  case EINVAL:
  case ENOTTY:
  case ENOMEM:
  case EINTR:
  case EAGAIN:
  case ENODEV:
  case ENOENT:
  case ENXIO:
    return true;
  default:
    return false;
  }
}

} // namespace

int controlRequest(int fd, int request, int requestType, int value, int index, uint8_t *buf, int len,
                   int timeoutMs) {
  if (buf != nullptr && len > 0)
    memset(buf, 0, static_cast<size_t>(len));
  if (fd < 0) {
    // The caller tells a refused request from a failed transfer by errno.
    errno = EBADF;
    return -1;
  }
  struct usbdevfs_ctrltransfer ct = {};
  ct.bRequestType = static_cast<uint8_t>(requestType);
  ct.bRequest = static_cast<uint8_t>(request);
  ct.wValue = static_cast<uint16_t>(value);
  ct.wIndex = static_cast<uint16_t>(index);
  ct.wLength = static_cast<uint16_t>(len);
  ct.timeout = static_cast<uint32_t>(timeoutMs);
  ct.data = buf;
  return platform::usbFs().ioctl(fd, USBDEVFS_CONTROL, &ct);
}

int UsbDeviceEntry::getStringDescriptor(int fd, int language, int index, uint8_t *buf, int len) {
  if (buf == nullptr || len <= 0)
    return -1;
  // A string asked for before is served from the cache, and one the device
  // could not deliver is not asked for again.
  int cached = cachedString(language, index, buf, len);
  if (cached == 0)
    return -1;
  if (cached > 0)
    return cached;
  int r =
      controlRequest(fd, kGetDescriptor, kDeviceToHost, 0x0300 + index, language, buf, len, kStringTimeoutMs);
  if (r < 0) {
    if (!refusedBeforeTheDevice(errno))
      cacheString(language, index, nullptr, 0);
    return r;
  }
  if (r >= kMaxStringResult) {
    cacheString(language, index, nullptr, 0);
    return -1;
  }
  if (r > 0 && r == buf[0])
    cacheString(language, index, buf, r);
  return r;
}

int UsbDeviceEntry::readString(int index, char *buf, int size) {
  if (buf == nullptr || size <= 0 || index <= 0 || index > 255)
    return -1;
  buf[0] = 0;
  int node = fd.load();
  muxIn();
  if (!languageKnown) {
    uint8_t head[4];
    int r = getStringDescriptor(node, 0, 0, head, sizeof head);
    if (r < 4 || head[0] < 4) {
      unlock();
      return -1;
    }
    languageKnown = 1;
    languageId = static_cast<uint16_t>(head[2] | (head[3] << 8));
  }
  uint8_t s[kMaxStringResult];
  int r = getStringDescriptor(node, languageId, index, s, sizeof s);
  unlock();
  if (r < 0)
    return r;
  // UTF-16LE pairs from byte 2 on, inside both the bytes received and the
  // descriptor's own bLength.
  int end = r < s[0] ? r : s[0];
  int n = 0;
  for (int off = 2; off + 1 < end && n < size - 1; off += 2)
    buf[n++] = s[off + 1] == 0 ? static_cast<char>(s[off]) : '?';
  buf[n] = 0;
  return n;
}

void UsbDeviceEntry::prefetchStrings() {
  char scratch[255];
  for (int i : {14, 15, 16})
    if (deviceDescriptor[i] != 0)
      readString(deviceDescriptor[i], scratch, sizeof scratch);
  // The Microsoft OS string, except on the device that cannot take the request.
  if (versionMajor > 1 && !(vendorId == 0x088E && productId == 0x5036))
    readString(0xEE, scratch, sizeof scratch);
}

void UsbDeviceEntry::cacheString(int language, int index, const uint8_t *data, int len) {
  muxIn();
  size_t entries = 0;
  for (const UsbStringEntry &e : stringCache) {
    if (e.language == language && e.index == index) {
      unlock();
      return;
    }
    ++entries;
  }
  // Any client may ask for any index and language: the cache stays bounded,
  // and what does not fit is asked of the device again.
  if (entries >= kUsbMaxCachedStrings) {
    unlock();
    return;
  }
  UsbStringEntry entry;
  entry.index = static_cast<uint8_t>(index);
  entry.language = static_cast<uint16_t>(language);
  if (data != nullptr && len > 0)
    entry.bytes.assign(data, data + len);
  stringCache.push_front(std::move(entry));
  unlock();
}

int UsbDeviceEntry::cachedString(int language, int index, uint8_t *buf, int len) {
  muxIn();
  int result = -1;
  for (const UsbStringEntry &e : stringCache)
    if (e.language == language && e.index == index) {
      int n = static_cast<int>(e.bytes.size());
      if (n > len)
        n = len;
      if (n > 0)
        memcpy(buf, e.bytes.data(), static_cast<size_t>(n));
      result = n;
      break;
    }
  unlock();
  return result;
}

void UsbDeviceEntry::freeCaches() {
  muxIn();
  stringCache.clear();
  memset(deviceDescriptor, 0, sizeof deviceDescriptor);
  configCache.reset();
  configSlots = 0;
  unlock();
}

} // namespace vym::usbsrv
