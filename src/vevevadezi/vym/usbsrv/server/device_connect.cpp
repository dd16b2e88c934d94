// Command 25: a client takes a device.
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <sys/ioctl.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/access_control.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::usbsrv {

namespace {

// Step 2: the row's current holder lets go. True when it was this client (a
// reconnect).
bool takeRowFromHolder(UsbDeviceEntry &e, UsbSrvChannel *channel) {
  bool reconnect = false;
  bool revoked = false;
  {
    RowStateLock lock(e);
    if (e.state.load() == USB_ROW_IN_USE) {
      reconnect = e.owner == channel;
      // A reconnect only drops the node, its channel and its transfers;
      // another holder loses the row and hears of it (message 17).
      handOverRow(e, reconnect ? Handover::KeepOwner : Handover::Lost);
      revoked = !reconnect;
    }
  }
  if (revoked)
    usbTableHooks().onDeviceReleased(e.rowIndex());
  return reconnect;
}

// Step 9: reset the device, give it time, and open it again.
bool preReset(UsbDeviceEntry &e, UsbSrvChannel *channel) {
  platform::usbFs().ioctl(e.fd.load(), USBDEVFS_RESET, nullptr);
  e.closeNode();
  if (channel->task != nullptr)
    channel->task->waitTicks(usbServerTiming().preResetTicks.load(), -1);
  rescanUsbDevices();
  return e.openNode(O_RDWR) != 0;
}

// Steps 10 and 12: the device channel and the row's new owner. 0, or the
// errno of the failure (the node is closed again).
int attachDevice(UsbDeviceEntry &e, UsbSrvChannel *channel) {
  UsbSrvChannel *device = newDeviceChannel(e.fd.load(), e.rowIndex(), channel->client);
  if (device == nullptr || device->attach(channel->epollFd) != 0) {
    delete device;
    e.closeNode();
    return ENOMEM;
  }
  device->task = channel->task;
  device->handler = usb_srv_poll;
  device->watch.owner = device;
  device->watch.callback = dispatchChannelEvent;
  device->watchOutput();
  RowStateLock lock(e);
  e.deviceChannel = device;
  e.owner = channel;
  e.state = USB_ROW_IN_USE;
  return 0;
}

int connectRow(UsbSrvChannel *channel, const KivRequestHeader &request, const KivConnect &c) {
  UsbDeviceEntry &e = usbDeviceTable().rows[c.row];
  bool reconnect = takeRowFromHolder(e, channel);
  if (!portAllowsDevice(c.row, c.port))
    return answerRequest(channel, request, KIV_REFUSED, 14);
  bool reset = portPreReset(c.port) && !reconnect;
  if (!channelIsTls(channel) && portRequiresTls(c.port))
    return answerRequest(channel, request, KIV_REFUSED, 13);
  // The node is open only while another client probes or configures it.
  if (e.fd.load() >= 0)
    return answerRequest(channel, request, KIV_FAILED, 71);
  if (!e.openNode(O_RDWR))
    return answerRequest(channel, request, KIV_FAILED, static_cast<uint32_t>(errno));
  if (reset && !preReset(e, channel))
    return answerRequest(channel, request, KIV_FAILED, static_cast<uint32_t>(errno));
  int failure = attachDevice(e, channel);
  if (failure != 0)
    return answerRequest(channel, request, KIV_FAILED, static_cast<uint32_t>(failure));
  // A reply that does not reach the client ends the connection, and with it
  // the row goes back as on every disconnect.
  if (answerRequest(channel, request, KIV_OK, 0) < 0)
    return -1;
  if (!reconnect)
    usbTableHooks().onDeviceConnected(c.row, c.ownerName[0] != 0 ? c.ownerName : nullptr);
  return 0;
}

} // namespace

int serveConnect(UsbSrvChannel *channel, const KivRequestHeader &request) {
  uint8_t body[KivConnect::kWireSize];
  KivConnect c;
  if (!readBody(channel, body, sizeof body) || !decodeKivConnect(body, sizeof body, &c)) {
    // What is left of a short body cannot be told from the next request.
    answerRequest(channel, request, KIV_FAILED, 19);
    return -1;
  }
  if (!rowMatchesPort(c.row, c.port))
    return answerRequest(channel, request, KIV_FAILED, 19);
  // One connect or probe of the row at a time, so that two never both open it.
  std::lock_guard<std::mutex> guard(usbDeviceTable().rows[c.row].nodeLock);
  return connectRow(channel, request, c);
}

} // namespace vym::usbsrv
