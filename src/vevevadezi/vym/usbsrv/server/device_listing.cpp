// Command 29: the devices a client may see.
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/access_control.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

namespace {

// A row is listed only when it is present or in use, not still attaching, and on a port from 1 to
// kMaxBoxPorts. It must also pass the key check against the client's nonce, the card-reader rule
// and the VLAN rule.
bool listed(UsbDeviceEntry &e, UsbSrvChannel *channel, const KivKeyList &keys) {
  int state = e.state.load();
  // A row still being attached is listed once its attach is done.
  if ((state != USB_ROW_PRESENT && state != USB_ROW_IN_USE) || e.attaching.load() != 0)
    return false;
  if (e.port < 1 || e.port > kMaxBoxPorts)
    return false;
  return portKeyAccepted(e.port, channel->nonce, keys.sha1, keys) && !cardReaderHidesPort(e.port) &&
         vlanAllowsPort(e.port, channel);
}

} // namespace

int serveDeviceList(UsbSrvChannel *channel, const KivRequestHeader &request) {
  rescanUsbDevices();
  KivKeyList keys;
  // A key-list body that cannot be read or decoded ends the connection.
  if (kivKeyListPresent(request.length)) {
    uint8_t body[kKivMaxKeyListLength];
    int n = static_cast<int>(request.length);
    if (!readBody(channel, body, n) || !decodeKivKeyList(body, static_cast<size_t>(n), &keys))
      return -1;
  }
  // The first 3 bytes are kept for the list head, which is filled once the count is known. For two
  // devices the payload is 3 + 2 × kKivDeviceEntrySize bytes.
  std::vector<uint8_t> payload(3);
  UsbDeviceTable &t = usbDeviceTable();
  int count = 0;
  lockUsbTable(true);
  // The count stops at 255 because the head carries it as one byte.
  for (int row = 0; row < t.usbTableSize && count < 255; ++row) {
    UsbDeviceEntry &e = t.rows[row];
    if (!listed(e, channel, keys))
      continue;
    uint8_t entry[kKivDeviceEntrySize];
    encodeKivDeviceEntry(static_cast<uint8_t>(row), static_cast<uint8_t>(e.port),
                         static_cast<uint8_t>(e.speed), e.deviceDescriptor, entry);
    payload.insert(payload.end(), entry, entry + sizeof entry);
    ++count;
  }
  lockUsbTable(false);
  encodeKivDeviceListHead(static_cast<uint8_t>(count), payload.data());
  return sendReply(channel, kivReplyFor(request), payload.data(), payload.size()) ? 0 : -1;
}

} // namespace vym::usbsrv
