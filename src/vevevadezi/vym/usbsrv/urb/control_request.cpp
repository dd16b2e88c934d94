/*
 * Serves a client's USB control request on a table row. processCtrlReq reads the setup packet and
 * OUT data from the channel, checks wLength against the buffers, and hands a Control to serve.
 * serve picks a path by request and ownership: interface and halt requests use the owner's usbfs
 * descriptor, and descriptors come from the row's cache, the node file or a temporary descriptor.
 * Other requests reach the device only for the owner. The Control's status, error and IN bytes
 * then form the reply.
 */
#include "vevevadezi/vym/usbsrv/urb/control_request.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

constexpr int kControlTimeoutMs = 1000;
constexpr uint32_t kOwnerRequestFailed = 53;
constexpr uint32_t kNoSuchString = 3;
// The last string index a client may have fetched from the device.
constexpr int kLastDeviceString = 0xED;

struct Control {
  KivControlSetup setup;
  std::vector<uint8_t> out; // the OUT data after the setup packet
  std::vector<uint8_t> in;  // room for the IN data (the IN length)
  size_t inData = 0;        // IN bytes to send
  // This answer stays in place when no path sets one, for example when the configuration
  // descriptor cannot be read.
  uint32_t status = KIV_REFUSED;
  uint32_t error = 12;
  bool isIn() const { return (setup.requestType & 0x80) != 0; }
  void answer(uint32_t s, uint32_t e) {
    status = s;
    error = e;
  }
};

// A temporary descriptor of the row's node; -1 with errno.
int openTemporary(UsbDeviceEntry &e, int flags) {
  int fd = -1;
  if (!e.openNode(flags, &fd))
    return -1;
  return fd;
}

int sendControl(int fd, Control &c) {
  struct usbdevfs_ctrltransfer ct = {};
  ct.bRequestType = c.setup.requestType;
  ct.bRequest = c.setup.request;
  ct.wValue = c.setup.value;
  ct.wIndex = c.setup.index;
  ct.wLength = c.setup.length;
  ct.timeout = kControlTimeoutMs;
  // wLength bytes are read into or written from this vector; processCtrlReq has already checked
  // that it holds at least that many.
  ct.data = c.isIn() ? c.in.data() : c.out.data();
  return platform::usbFs().ioctl(fd, USBDEVFS_CONTROL, &ct);
}

void toDevice(UsbDeviceEntry &e, int fd, Control &c, bool resetOnTimeout) {
  int r = sendControl(fd, c);
  if (r < 0) {
    int error = errno;
    c.answer(KIV_FAILED, static_cast<uint32_t>(error));
    // Only for this one vendor and product pair, and only on a timeout through the row's own
    // descriptor, the device is reset. The request still fails.
    if (resetOnTimeout && error == ETIMEDOUT && e.vendorId == 0x0529 && e.productId == 0x0001)
      platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr);
    return;
  }
  c.answer(KIV_OK, 0);
  c.inData = c.isIn() ? static_cast<size_t>(r) : 0;
}

// The configuration descriptor of an index, read from the node file.
void configurationDescriptor(int fd, int index, Control &c) {
  platform::UsbFs &fs = platform::usbFs();
  uint8_t b[4];
  // The node file starts with the device descriptor, whose first byte is its length, and the
  // configurations follow it. Each configuration is skipped by its total length in bytes 2 and 3.
  // With an 18-byte device descriptor and a 32-byte first configuration, index 1 starts at byte
  // 50.
  if (fs.lseek(fd, 0, SEEK_SET) != 0 || fs.read(fd, b, 1) != 1 || b[0] == 0 ||
      fs.lseek(fd, b[0], SEEK_SET) < 0)
    return;
  for (int i = 0; i < index; ++i) {
    if (fs.read(fd, b, 4) != 4)
      return;
    int total = b[2] | (b[3] << 8);
    // A total below the header itself would walk backwards.
    if (total < 4 || fs.lseek(fd, total - 4, SEEK_CUR) < 0)
      return;
  }
  // Exactly as many bytes as the IN buffer holds must be read; otherwise the default answer
  // stands.
  if (c.in.empty() || fs.read(fd, c.in.data(), c.in.size()) != static_cast<ssize_t>(c.in.size()))
    return;
  c.answer(KIV_OK, 0);
  c.inData = c.in.size();
}

void stringDescriptor(UsbDeviceEntry &e, int temporary, bool owner, Control &c) {
  int index = c.setup.value & 0xff;
  int language = c.setup.index;
  int len = static_cast<int>(c.in.size());
  int n = len > 0 ? e.cachedString(language, index, c.in.data(), len) : -1;
  // Indexes above kLastDeviceString are served only from the cache. Otherwise the owner's
  // descriptor is used when it is open, and the temporary one when it is not.
  if (n < 0 && index <= kLastDeviceString && len > 0) {
    int rowFd = e.fd.load();
    int fd = owner && rowFd >= 0 ? rowFd : temporary;
    n = e.getStringDescriptor(fd, language, index, c.in.data(), len);
  }
  // A string the device gave nothing for is answered as an empty string descriptor, with length 2
  // and type 3. A cache-only index, or a buffer under 2 bytes, is refused instead.
  if (n > 0) {
    c.answer(KIV_OK, 0);
    c.inData = static_cast<size_t>(n);
  } else if (index > kLastDeviceString || len < 2) {
    c.answer(KIV_REFUSED, kNoSuchString);
  } else {
    c.in[0] = 2;
    c.in[1] = 3;
    c.answer(KIV_OK, 0);
    c.inData = 2;
  }
}

void getDescriptor(UsbDeviceEntry &e, bool owner, Control &c) {
  int type = c.setup.value >> 8;
  if (type == 1) {
    // Type 1 is the device descriptor, served from the row's copy and capped at 18 bytes.
    c.inData = c.in.size() < 18 ? c.in.size() : 18;
    if (c.inData > 0)
      memcpy(c.in.data(), e.deviceDescriptor, c.inData);
    c.answer(KIV_OK, 0);
    return;
  }
  // A string may have to be fetched from the device, which usbfs allows only
  // through a descriptor opened for writing.
  int fd = openTemporary(e, type == 3 ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    c.answer(KIV_FAILED, static_cast<uint32_t>(errno));
    return;
  }
  if (type == 2)
    configurationDescriptor(fd, c.setup.value & 0xff, c);
  else if (type == 3)
    stringDescriptor(e, fd, owner, c);
  else if (!owner)
    c.answer(KIV_REFUSED, 12);
  else if (e.fd.load() < 0)
    c.answer(KIV_REFUSED, 71);
  else
    toDevice(e, e.fd.load(), c, true);
  platform::usbFs().close(fd);
}

void ownerRequest(UsbDeviceEntry &e, Control &c, unsigned long request, void *arg) {
  int fd = e.fd.load();
  if (fd >= 0 && platform::usbFs().ioctl(fd, request, arg) == 0)
    c.answer(KIV_OK, 0);
  else
    c.answer(KIV_REFUSED, kOwnerRequestFailed);
}

void serve(UsbDeviceEntry &e, bool owner, Control &c) {
  const KivControlSetup &s = c.setup;
  // Standard SET_INTERFACE to an interface and CLEAR_FEATURE to an endpoint are done through
  // dedicated usbfs ioctls, and only for the owner.
  if (owner && s.requestType == 0x01 && s.request == 11) {
    struct usbdevfs_setinterface si = {s.index, s.value};
    ownerRequest(e, c, USBDEVFS_SETINTERFACE, &si);
  } else if (owner && s.requestType == 0x02 && s.request == 1) {
    unsigned int endpoint = s.index;
    ownerRequest(e, c, USBDEVFS_CLEAR_HALT, &endpoint);
  } else if (!owner && s.requestType == 0xC0 && s.request == 1) {
    // This vendor IN request is the one transfer a non-owner may send to the device, through a
    // temporary read-write descriptor.
    int fd = openTemporary(e, O_RDWR);
    if (fd < 0) {
      c.answer(KIV_FAILED, static_cast<uint32_t>(errno != 0 ? errno : 71));
      return;
    }
    toDevice(e, fd, c, false);
    platform::usbFs().close(fd);
  } else if (s.requestType == 0x80 && s.request == 6) {
    getDescriptor(e, owner, c);
  } else if (!owner) {
    c.answer(KIV_REFUSED, 12);
  } else if (e.fd.load() < 0) {
    c.answer(KIV_REFUSED, 71);
  } else {
    toDevice(e, e.fd.load(), c, true);
  }
}

} // namespace

int processCtrlReq(UsbSrvChannel *channel, const KivTransferHeader &t, KivReplyHeader reply, bool owner) {
  Control c;
  // The setup packet must be there, and wLength must fit the buffers given.
  bool fits = t.outLength >= KivControlSetup::kWireSize && t.outLength <= KivControlSetup::kWireSize + 0xffff;
  uint8_t setup[KivControlSetup::kWireSize];
  // Either way the whole body is consumed, so the channel stays positioned at the next message
  // even when the request is rejected.
  if (fits) {
    if (!readBody(channel, setup, sizeof setup))
      return -1;
    decodeKivControlSetup(setup, sizeof setup, &c.setup);
    c.out.resize(t.outLength - KivControlSetup::kWireSize);
    if (!readBody(channel, c.out.data(), static_cast<int>(c.out.size())))
      return -1;
    // An IN request's wLength must fit the client's IN length; an OUT request's wLength must fit
    // the OUT data received.
    fits = c.isIn() ? c.setup.length <= t.inLength : c.setup.length <= c.out.size();
  } else if (!drainBody(channel, t.outLength)) {
    return -1;
  }
  if (!fits) {
    reply.status = KIV_FAILED;
    reply.error = 71;
    return sendReply(channel, reply) ? 0 : -1;
  }
  // The IN buffer is sized to the client's IN length, capped at 0xffff, the largest wLength.
  if (c.isIn())
    c.in.assign(t.inLength < 0xffff ? t.inLength : 0xffff, 0);
  UsbDeviceEntry &e = usbDeviceTable().rows[t.row];
  serve(e, owner, c);
  reply.status = c.status;
  reply.error = c.error;
  bool sent = sendReply(channel, reply, c.inData > 0 ? c.in.data() : nullptr, c.inData);
  return sent ? 0 : -1;
}

} // namespace vym::usbsrv
