// The device commands of a client: claim probe, release of an interface or
// of the device, discard, abort, clear halt and reset. Like the protocol, they
// do not check that the client owns the device (except where the client's own
// transfers are concerned); work on another client's transfers is done under
// the row mutex and finished by the owner's task.
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <sys/ioctl.h>

#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/set_configuration.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::usbsrv {

namespace {

// Reads [row, port] or [row, port, item]; false on a short body.
bool readRef(UsbSrvChannel *channel, KivDeviceItem *item, bool withItem) {
  uint8_t body[KivDeviceItem::kWireSize];
  int n = withItem ? KivDeviceItem::kWireSize : KivDeviceRef::kWireSize;
  if (!readBody(channel, body, n))
    return false;
  item->row = body[0];
  item->port = body[1];
  item->item = withItem ? body[2] : 0;
  return true;
}

void releaseInterfaces(UsbDeviceEntry &e, int fd) {
  if (e.configIndex < 0 || e.configIndex >= e.configSlots || !e.configCache)
    return;
  const UsbConfigRecord &c = e.configCache[e.configIndex];
  for (int i = 0; i < c.interfaceCount; ++i) {
    unsigned int number = c.interfaces[i];
    platform::usbFs().ioctl(fd, USBDEVFS_RELEASEINTERFACE, &number);
  }
}

int claimProbe(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  uint32_t status = KIV_FAILED;
  uint32_t error = 71;
  {
    // The probe works on a descriptor of its own, and only while no connect
    // or owner holds the node: it never opens, closes or claims theirs.
    std::lock_guard<std::mutex> guard(e.nodeLock);
    int fd = -1;
    if (e.fd.load() >= 0) {
      error = 71;
    } else if (!e.openNode(O_RDWR, &fd)) {
      error = static_cast<uint32_t>(errno != 0 ? errno : 71);
    } else {
      unsigned int number = d.item;
      bool claimed = platform::usbFs().ioctl(fd, USBDEVFS_CLAIMINTERFACE, &number) == 0;
      status = claimed ? KIV_OK : KIV_FAILED;
      error = claimed ? 0 : static_cast<uint32_t>(errno);
      // Closing the node gives the claim back; it is closed before the
      // answer so that a client that connects right after its probe finds
      // the device free.
      platform::usbFs().close(fd);
    }
  }
  return answerRequest(channel, request, status, error);
}

int releaseInterface(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  e.muxIn();
  int fd = e.fd.load();
  unsigned int number = d.item;
  int r = fd < 0 ? -1 : platform::usbFs().ioctl(fd, USBDEVFS_RELEASEINTERFACE, &number);
  int error = errno;
  e.unlock();
  if (fd < 0)
    return answerRequest(channel, request, KIV_FAILED, 71);
  return answerRequest(channel, request, r == 0 ? KIV_OK : KIV_FAILED,
                       r == 0 ? 0 : static_cast<uint32_t>(error));
}

// Under the row mutex: the platform's release request, else a reset or a
// power cycle. The error word of the answer (status 3), or 0 for success.
bool giveBack(UsbDeviceEntry &e, int fd, bool *powerOff) {
  if (platform::usbFs().ioctl(fd, platform::kUsbFsPlatformRelease, nullptr) == 0) {
    releaseInterfaces(e, fd);
    return true;
  }
  bool quirky = e.productId == 0x8086 || e.vendorId == 0x1139;
  if (errno == ENODEV && !quirky)
    return true; // the device is gone
  if (portPowerSwitching()) {
    *powerOff = true;
    return true;
  }
  if (platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr) != 0)
    return false;
  releaseInterfaces(e, fd);
  return true;
}

int releaseDevice(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  bool ok = true;
  bool powerOff = false;
  bool inUse = false;
  e.muxIn();
  discardAll(e);
  int fd = e.fd.load();
  if (e.state.load() == USB_ROW_IN_USE && fd >= 0)
    ok = giveBack(e, fd, &powerOff);
  e.unlock();
  {
    RowStateLock lock(e);
    inUse = e.state.load() == USB_ROW_IN_USE;
    if (inUse)
      handOverRow(e, Handover::Release);
    e.configIndex = -1;
  }
  if (powerOff)
    usbTableHooks().switchPortOff(d.row, usbServerTiming().portOffTicks.load());
  if (inUse)
    usbTableHooks().onDeviceReleased(d.row);
  return answerRequest(channel, request, ok ? KIV_OK : KIV_FAILED, 0);
}

int discardByTag(UsbSrvChannel *channel, const KivRequestHeader &request) {
  uint8_t body[4];
  uint32_t tag = 0;
  if (!readBody(channel, body, sizeof body) || !decodeKivDiscardTag(body, sizeof body, &tag)) {
    answerRequest(channel, request, KIV_FAILED, 71);
    return -1;
  }
  UsbDeviceTable &t = usbDeviceTable();
  UsbDeviceEntry *found = nullptr;
  Purb *p = nullptr;
  for (int row = t.usbTableSize - 1; row >= 0 && found == nullptr; --row) {
    UsbDeviceEntry &e = t.rows[row];
    e.muxIn();
    if (e.owner == channel && (p = findPurbByTag(e, tag)) != nullptr) {
      found = &e;
      discardPurb(e, p);
    }
    e.unlock();
  }
  int r = answerRequest(channel, request, KIV_OK, 0);
  // A request that never reached the kernel ends with its completion now;
  // the others end when their discarded pieces are reaped.
  if (found != nullptr)
    flushAbortedRequests(channel->client);
  return r;
}

int abortEndpoint(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  e.muxIn();
  if (e.state.load() != USB_ROW_IN_USE || e.fd.load() < 0) {
    e.unlock();
    return answerRequest(channel, request, KIV_FAILED, 71);
  }
  for (Purb *p = e.requests.next; p != &e.requests; p = p->next) {
    if (p->endpoint != d.item || (p->flags & Purb::Sent) != 0)
      continue;
    discardPurb(e, p);
    p->flags |= Purb::Abort;
  }
  UsbSrvChannel *owner = e.owner;
  if (owner != nullptr && owner != channel)
    wakeForAborts(owner);
  e.unlock();
  int r = answerRequest(channel, request, KIV_OK, 0);
  // The owner's task sends the completions (now, when that is this task).
  if (owner == channel)
    flushAbortedRequests(channel->client);
  return r;
}

int clearHalt(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  e.muxIn();
  int fd = e.fd.load();
  bool usable = e.state.load() == USB_ROW_IN_USE && fd >= 0;
  bool skip = (e.vendorId == 0x0819 || e.vendorId == 0x0A50) && e.productId == 0x0101;
  unsigned int endpoint = d.item;
  bool ok = !usable || skip || platform::usbFs().ioctl(fd, USBDEVFS_CLEAR_HALT, &endpoint) == 0;
  e.unlock();
  if (!usable)
    return answerRequest(channel, request, KIV_FAILED, 71);
  return answerRequest(channel, request, ok ? KIV_OK : KIV_FAILED, ok ? 0 : 19);
}

int resetDevice(UsbSrvChannel *channel, const KivRequestHeader &request, const KivDeviceItem &d) {
  UsbDeviceEntry &e = usbDeviceTable().rows[d.row];
  e.muxIn();
  int fd = e.fd.load();
  int r = fd >= 0 ? platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr) : 0;
  int error = errno;
  e.unlock();
  if (r == 0)
    return answerRequest(channel, request, KIV_OK, 0);
  if (portPowerSwitching()) {
    usbTableHooks().switchPortOff(d.row, usbServerTiming().portOffTicks.load());
    return answerRequest(channel, request, KIV_OK, 0);
  }
  return answerRequest(channel, request, KIV_FAILED, static_cast<uint32_t>(error));
}

} // namespace

int serveDeviceCommand(UsbSrvChannel *channel, const KivRequestHeader &request) {
  if (request.command == KIV_DISCARD_URB)
    return discardByTag(channel, request);
  if (request.command == KIV_SET_CONFIGURATION)
    return setConfiguration(channel, request);
  bool withItem = request.command != KIV_RELEASE_DEVICE && request.command != KIV_RESET_DEVICE;
  KivDeviceItem d;
  if (!readRef(channel, &d, withItem)) {
    // Claim and release answer a short body; every other command just ends.
    if (request.command == KIV_CLAIM_INTERFACE || request.command == KIV_RELEASE_DEVICE)
      answerRequest(channel, request, KIV_FAILED, 71);
    return -1;
  }
  if (!rowMatchesPort(d.row, d.port))
    return answerRequest(channel, request, KIV_FAILED, 19);
  switch (request.command) {
  case KIV_CLAIM_INTERFACE:
    return claimProbe(channel, request, d);
  case KIV_RELEASE_INTERFACE:
    return releaseInterface(channel, request, d);
  case KIV_RELEASE_DEVICE:
    return releaseDevice(channel, request, d);
  case KIV_ABORT_ENDPOINT:
    return abortEndpoint(channel, request, d);
  case KIV_CLEAR_HALT:
    return clearHalt(channel, request, d);
  default:
    return resetDevice(channel, request, d);
  }
}

} // namespace vym::usbsrv
