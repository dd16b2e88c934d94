/*
 * Serves a set-configuration command: it reads the fixed head, then the interface/alternate pairs
 * the head announces, and checks that the row matches its port and is in use. It opens the node
 * under the node lock if needed and applies the change under the row mutex. Applying releases the
 * current configuration's interfaces, then either unconfigures or sets the value, claims the new
 * interfaces and selects each alternate setting. An outcome on the error path leads to a second
 * discard and a pending reset.
 */
#include "vevevadezi/vym/usbsrv/urb/set_configuration.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

// errorPath can be set while status stays OK; it then only asks for a reset after the answer.
struct Outcome {
  uint32_t status = KIV_OK;
  uint32_t error = 0;
  // The device is left in a state that needs a reset.
  bool errorPath = false;
  void fail(uint32_t e) {
    status = KIV_FAILED;
    error = e;
    errorPath = true;
  }
};

int ioctlInt(int fd, unsigned long request, unsigned int value) {
  return platform::usbFs().ioctl(fd, request, &value);
}

void releaseCurrent(UsbDeviceEntry &e, int fd) {
  if (e.configIndex < 0 || e.configIndex >= e.configSlots || !e.configCache)
    return;
  const UsbConfigRecord &c = e.configCache[e.configIndex];
  for (int i = 0; i < c.interfaceCount; ++i)
    ioctlInt(fd, USBDEVFS_RELEASEINTERFACE, c.interfaces[i]);
  e.configIndex = -1;
}

void unconfigure(UsbDeviceEntry &e, int fd, Outcome *o) {
  // For any other vendor, configuration 0 is set directly, and a failure reports its errno.
  if (e.vendorId != 0x0D46) {
    int zero = 0;
    if (platform::usbFs().ioctl(fd, USBDEVFS_SETCONFIGURATION, &zero) != 0)
      o->fail(static_cast<uint32_t>(errno));
    return;
  }
  if (platform::usbFs().ioctl(fd, platform::kUsbFsPlatformRelease, nullptr) == 0)
    return;
  // Only ENOTTY and ENODEV try a reset; a failed reset fails the command with its errno.
  if (errno == ENOTTY || errno == ENODEV) {
    if (platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr) != 0) {
      o->fail(static_cast<uint32_t>(errno));
      return;
    }
  }
  // Both other ways end on the error path with status 0.
  o->errorPath = true;
}

void configure(UsbDeviceEntry &e, int fd, const KivSetConfiguration &b, Outcome *o) {
  if ((e.vendorId == 0x088E && e.productId == 0x5036) || (e.vendorId == 0x0819 && e.productId == 0x0101)) {
    int zero = 0;
    platform::usbFs().ioctl(fd, USBDEVFS_SETCONFIGURATION, &zero);
  }
  int value = b.configuration;
  if (platform::usbFs().ioctl(fd, USBDEVFS_SETCONFIGURATION, &value) != 0) {
    o->fail(static_cast<uint32_t>(errno));
    return;
  }
  int index = -1;
  for (int i = 0; i < e.configSlots && e.configCache; ++i)
    if (e.configCache[i].configurationValue() == b.configuration)
      index = i;
  // The device accepted a value the cache does not hold: no interfaces are claimed, and the row is
  // marked for reset afterwards.
  if (index < 0) {
    o->errorPath = true;
    return;
  }
  e.configIndex = index;
  const UsbConfigRecord &c = e.configCache[index];
  for (int i = 0; i < c.interfaceCount; ++i)
    if (ioctlInt(fd, USBDEVFS_CLAIMINTERFACE, c.interfaces[i]) != 0) {
      o->fail(static_cast<uint32_t>(errno));
      return;
    }
  // Alternate settings are applied in the order the client sent them; the first failure stops the
  // rest.
  for (int i = 0; i < b.pairCount; ++i) {
    struct usbdevfs_setinterface si = {b.pairs[i][0], b.pairs[i][1]};
    if (platform::usbFs().ioctl(fd, USBDEVFS_SETINTERFACE, &si) != 0) {
      o->fail(static_cast<uint32_t>(errno));
      return;
    }
  }
}

// Under the row mutex.
void apply(UsbDeviceEntry &e, const KivSetConfiguration &b, Outcome *o) {
  // Every pending request is discarded before anything else, even when the value turns out to be
  // current already.
  discardAll(e);
  int fd = e.fd.load();
  if (fd < 0) {
    o->fail(EBADF);
    return;
  }
  int c = b.configuration;
  // For this one device, configuration 1 is only recorded as slot 0, with no request sent.
  if (e.vendorId == 0x126F && e.productId == 0x1165 && c == 1 && e.configCache) {
    e.configIndex = 0;
    return;
  }
  bool valid = e.configIndex >= 0 && e.configIndex < e.configSlots && e.configCache;
  // Asking again for the current non-zero configuration changes nothing, while 0 always goes
  // through unconfigure.
  if (c != 0 && valid && e.configCache[e.configIndex].configurationValue() == c)
    return;
  releaseCurrent(e, fd);
  if (c == 0)
    unconfigure(e, fd, o);
  else
    configure(e, fd, b, o);
}

} // namespace

int setConfiguration(UsbSrvChannel *channel, const KivRequestHeader &request) {
  KivReplyHeader reply = kivReplyFor(request);
  uint8_t head[KivSetConfiguration::kFixedSize];
  // Allocated with nothrow: a failed allocation is answered like an undecodable head, after the
  // head has been read.
  std::unique_ptr<KivSetConfiguration> b(new (std::nothrow) KivSetConfiguration);
  if (!readBody(channel, head, sizeof head))
    return -1;
  if (b == nullptr || !decodeKivSetConfigurationHead(head, sizeof head, b.get())) {
    reply.status = KIV_FAILED;
    reply.error = 12;
    // The pairs cannot be skipped without their count.
    sendReply(channel, reply);
    return -1;
  }
  uint8_t pairs[510];
  size_t n = b->pairBytes();
  if (!readBody(channel, pairs, static_cast<int>(n)) || !decodeKivSetConfigurationPairs(pairs, n, b.get())) {
    reply.status = KIV_FAILED;
    reply.error = 71;
    sendReply(channel, reply);
    return -1;
  }
  // A mismatched or idle row is answered with error 19, and the connection goes on.
  if (!rowMatchesPort(b->row, b->port) || usbDeviceTable().rows[b->row].state.load() != USB_ROW_IN_USE) {
    reply.status = KIV_FAILED;
    reply.error = 19;
    return sendReply(channel, reply) ? 0 : -1;
  }
  UsbDeviceEntry &e = usbDeviceTable().rows[b->row];
  Outcome o;
  {
    // The node is opened outside the row mutex (a failed open marks the row
    // gone, which takes the table lock) and under the node lock, so that no
    // connect or claim probe opens it at the same time.
    std::lock_guard<std::mutex> guard(e.nodeLock);
    if (e.fd.load() < 0 && !e.openNode(O_RDWR)) {
      o.fail(static_cast<uint32_t>(errno));
    } else {
      e.muxIn();
      apply(e, *b, &o);
      e.unlock();
    }
  }
  reply.status = o.status;
  reply.error = o.error;
  bool sent = sendReply(channel, reply);
  // Row and state are checked again after the reply is sent; a row still in use then loses its
  // pending requests and gets resetPending set.
  if (o.errorPath && rowMatchesPort(b->row, b->port) && e.state.load() == USB_ROW_IN_USE) {
    discardAll(e);
    e.resetPending = 1;
  }
  return sent ? 0 : -1;
}

} // namespace vym::usbsrv
