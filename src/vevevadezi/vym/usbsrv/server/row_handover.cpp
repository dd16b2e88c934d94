// Taking a row's node, channel and requests from its owner, from any thread,
// and finishing the hand-over on the owner's own thread.
#include <errno.h>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>

#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/platform/usbfs.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"

namespace vym::usbsrv {

namespace {

void finishWithoutOwner(UsbHandover &h) {
  if (h.fd >= 0)
    platform::usbFs().close(h.fd);
  for (Purb *p : h.requests)
    delete p;
  delete h.channel;
}

void wake(UsbSrvChannel *owner) {
  // The owner's own task drains its inbox after the current round anyway.
  if (owner->task == nullptr || owner->task == runtime::currentTask())
    return;
  runtime::TaskMessage m = {0, kMsgUsbHandover, 0, 0};
  // The inbox holds the work; a full pipe wakes the task anyway.
  owner->task->postWithin(&m, 0);
}

int sendDeviceLost(UsbClient *client, int row, int port) {
  uint8_t message[kKivServerMessageSize];
  encodeKivServerMessage(KIV_DEVICE_LOST, static_cast<uint8_t>(row), static_cast<uint8_t>(port), message);
  std::lock_guard<std::mutex> guard(client->writeLock);
  return channelWrite(&client->socket, message, sizeof message, usbServerTiming().bodyTimeoutMs.load());
}

} // namespace

RowStateLock::RowStateLock(UsbDeviceEntry &e) : e_(e) {
  lockUsbTable(true);
  e_.muxIn();
}

RowStateLock::~RowStateLock() {
  e_.unlock();
  lockUsbTable(false);
}

void handOverRow(UsbDeviceEntry &e, Handover how) {
  UsbSrvChannel *owner = e.owner;
  UsbHandover h;
  h.row = e.rowIndex();
  h.port = e.port;
  h.lost = how == Handover::Lost;
  int fd = e.fd.exchange(-1);
  if (fd >= 0) {
    // The kernel drops the file's transfers and claims now; nothing it held
    // is written to later, so the requests may go.
    if (platform::usbFs().release(fd) != 0)
      fprintf(stderr, "usbsrv: release of node %d failed (%d)\n", fd, errno);
    h.fd = fd;
  }
  h.channel = e.deviceChannel;
  e.deviceChannel = nullptr;
  while (!e.requests.listEmpty()) {
    Purb *p = e.requests.next;
    p->unlink();
    p->forgetKernel();
    h.requests.push_back(p);
  }
  if (how != Handover::KeepOwner) {
    e.owner = nullptr;
    if (e.state.load() == USB_ROW_IN_USE)
      e.state = USB_ROW_PRESENT;
  }
  if (owner == nullptr || owner->client == nullptr) {
    finishWithoutOwner(h);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(owner->client->inboxLock);
    owner->client->inbox.push_back(std::move(h));
  }
  wake(owner);
}

void drainHandovers(UsbClient *client) {
  std::vector<UsbHandover> items;
  {
    std::lock_guard<std::mutex> guard(client->inboxLock);
    items.swap(client->inbox);
  }
  for (UsbHandover &h : items) {
    if (h.channel != nullptr)
      retireDeviceChannel(&h.channel);
    if (h.fd >= 0)
      platform::usbFs().close(h.fd);
    // Every transfer ends with one final completion, also one taken from
    // its row before the device answered it; none goes to a client whose
    // connection is ending.
    for (Purb *p : h.requests) {
      if (client->socket.error >= 0 && !client->closing)
        sendHandedOverCompletion(&client->socket, p);
      delete p;
    }
    if (h.lost && client->socket.error >= 0 && sendDeviceLost(client, h.row, h.port) != kKivServerMessageSize)
      client->socket.error = -1;
  }
  for (UsbSrvChannel *c : client->retired)
    delete c;
  client->retired.clear();
}

int revokeUsbRow(int row) {
  if (!isValidRow(row))
    return 0;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  {
    RowStateLock lock(e);
    if (e.state.load() != USB_ROW_IN_USE)
      return 0;
    handOverRow(e, Handover::Lost);
  }
  usbTableHooks().onDeviceReleased(row);
  return 1;
}

int usbRowOwnerAddress(int row, uint8_t *out, int size) {
  if (!isValidRow(row) || out == nullptr || size <= 8)
    return 0;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  if (!e.muxIn())
    return 0;
  int n = 0;
  struct sockaddr_in a = {};
  if (e.state.load() == USB_ROW_IN_USE && e.owner != nullptr && peerAddress(e.owner, &a, sizeof a) == 16) {
    const uint8_t head[5] = {USB_ROW_IN_USE, 4, 0, 0, 0};
    memcpy(out, head, sizeof head);
    memcpy(out + 5, &a.sin_addr, 4);
    n = 9;
  }
  e.unlock();
  return n;
}

bool portPowerSwitching() {
  return config::productHas(config::kFeaturePortPower);
}

// Resets the device of a row the channel holds, under the row mutex. False
// when the row is not the channel's or not in use.
bool resetHeldRow(UsbDeviceEntry &e, UsbSrvChannel *channel, bool *released, bool *powerOff) {
  e.muxIn();
  bool held = e.owner == channel && e.state.load() == USB_ROW_IN_USE;
  int fd = e.fd.load();
  if (held && fd >= 0) {
    // The next client gets the device as it comes after a reset.
    if (platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr) != 0)
      *powerOff = portPowerSwitching();
    *released = true;
  }
  e.unlock();
  return held;
}

void releaseChannelDevices(UsbSrvChannel *channel) {
  UsbDeviceTable &t = usbDeviceTable();
  if (channel->client != nullptr)
    channel->client->closing = true;
  for (int row = 0; row < t.usbTableSize; ++row) {
    UsbDeviceEntry &e = t.rows[row];
    bool released = false;
    bool powerOff = false;
    resetHeldRow(e, channel, &released, &powerOff);
    {
      RowStateLock lock(e);
      if (e.owner != channel)
        continue;
      if (e.state.load() == USB_ROW_IN_USE)
        handOverRow(e, Handover::Release);
      else
        e.closeNode();
    }
    if (powerOff)
      usbTableHooks().switchPortOff(row, usbServerTiming().portOffTicks.load());
    if (released)
      usbTableHooks().onDeviceReleased(row);
  }
  if (channel->client != nullptr)
    drainHandovers(channel->client);
}

void resetFlaggedDevices() {
  UsbDeviceTable &t = usbDeviceTable();
  for (int row = 0; row < t.usbTableSize; ++row) {
    UsbDeviceEntry &e = t.rows[row];
    if (e.resetPending.exchange(0) == 0)
      continue;
    if (!e.muxIn())
      continue;
    if (e.state.load() == USB_ROW_IN_USE) {
      int fd = e.fd.load();
      if (fd >= 0)
        platform::usbFs().ioctl(fd, USBDEVFS_RESET, nullptr);
      // The owner keeps the row; its transfers get 3/19 until it connects
      // the device again.
      handOverRow(e, Handover::KeepOwner);
    }
    e.unlock();
  }
}

} // namespace vym::usbsrv
