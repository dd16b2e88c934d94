/*
 * Sends server message 19 to the client that holds a row, writing it straight to that client's
 * socket. It writes under the client's write lock so it cannot interleave with replies. The row
 * lock taken by muxIn keeps the owner in place meanwhile.
 */
#include "vevevadezi/vym/usbsrv/server/device_withdrawn.h"

#include <mutex>

#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"
#include "vevevadezi/vym/usbsrv/server/server_timing.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"

namespace vym::usbsrv {

int sendDeviceWithdrawn(int row) {
  if (!isValidRow(row))
    return 0;
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  // When muxIn fails, nothing is sent and 0 is returned without an unlock.
  if (!e.muxIn())
    return 0;
  int sent = 0;
  UsbSrvChannel *owner = e.owner;
  if (owner != nullptr && owner->client != nullptr) {
    uint8_t message[kKivServerMessageSize];
    encodeKivServerMessage(KIV_DEVICE_WITHDRAWN, static_cast<uint8_t>(row), static_cast<uint8_t>(e.port),
                           message);
    UsbClient *client = owner->client;
    std::lock_guard<std::mutex> guard(client->writeLock);
    // Only a write of every byte within the body time-out counts as sent; a partial write gives 0.
    sent = channelWrite(&client->socket, message, sizeof message, usbServerTiming().bodyTimeoutMs.load()) ==
                   static_cast<int>(sizeof message)
               ? 1
               : 0;
  }
  // The row is unlocked on every path past muxIn, whether or not the message went out.
  e.unlock();
  return sent;
}

} // namespace vym::usbsrv
