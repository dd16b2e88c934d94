// The commands of a session that touch no device: the hellos, the legacy
// list, the heartbeat, port tags, the used-device map, the server name and a
// device's status.
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/server/access_control.h"
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"

namespace vym::usbsrv {

namespace {

constexpr uint32_t kLegacyError = 3;

int hello(UsbSrvChannel *channel, const KivRequestHeader &request) {
  bool sent;
  if (request.command == KIV_GET_VERSION) {
    uint8_t payload[kKivVersionPayloadSize];
    encodeKivVersionPayload(payload);
    sent = sendReply(channel, kivReplyFor(request, KIV_FAILED, kLegacyError), payload, sizeof payload);
  } else {
    uint8_t payload[kKivServerInfoPayloadSize];
    encodeKivServerInfoPayload(static_cast<uint16_t>(usbDeviceTable().usbTableSize.load()), payload);
    sent = sendReply(channel, kivReplyFor(request), payload, sizeof payload);
  }
  // The tag of a hello that reached the client is the session's nonce.
  channel->nonce = sent ? request.tag : 0;
  return sent ? 0 : -1;
}

int heartbeat(UsbSrvChannel *channel, const KivRequestHeader &request) {
  uint8_t echo[4];
  if (!readBody(channel, echo, sizeof echo))
    return -1;
  return sendReply(channel, kivReplyFor(request), echo, sizeof echo) ? 0 : -1;
}

int usedDevices(UsbSrvChannel *channel, const KivRequestHeader &request) {
  uint32_t bitmap = 0;
  UsbDeviceTable &t = usbDeviceTable();
  lockUsbTable(true);
  for (int row = 0; row < t.usbTableSize && row < 32; ++row)
    if (t.rows[row].state.load() == USB_ROW_IN_USE)
      bitmap |= 1u << row;
  lockUsbTable(false);
  uint8_t payload[4];
  encodeKivUsedDevices(bitmap, payload);
  return sendReply(channel, kivReplyFor(request), payload, sizeof payload) ? 0 : -1;
}

int serverName(UsbSrvChannel *channel, const KivRequestHeader &request) {
  std::string name = config::settings().text("sys_name");
  uint8_t payload[kKivMaxServerName];
  size_t n = encodeKivServerName(name.c_str(), payload);
  return sendReply(channel, kivReplyFor(request), payload, n) ? 0 : -1;
}

int portTags(UsbSrvChannel *channel, const KivRequestHeader &request) {
  std::vector<uint8_t> payload = portTagList(channel);
  return sendReply(channel, kivReplyFor(request), payload.data(), payload.size()) ? 0 : -1;
}

// The owner's name of a row in use: its usb_owner_ text before the first "(".
std::string ownerName(int row) {
  std::string text = config::settings().text(config::indexedName("usb_owner_", row + 1).c_str());
  size_t open = text.find('(');
  return open == std::string::npos ? std::string() : text.substr(0, open);
}

int deviceStatus(UsbSrvChannel *channel, const KivRequestHeader &request) {
  uint8_t body[KivDeviceRef::kWireSize];
  KivDeviceRef ref;
  if (!readBody(channel, body, sizeof body) || !decodeKivDeviceRef(body, sizeof body, &ref))
    return -1;
  if (!rowMatchesPort(ref.row, ref.port))
    return sendReply(channel, kivReplyFor(request, KIV_FAILED, 19)) ? 0 : -1;
  uint32_t status = 0;
  bool inUse = usbDeviceTable().rows[ref.row].state.load() == USB_ROW_IN_USE;
  if (inUse)
    status |= kKivDeviceInUse;
  if (portRequiresTls(ref.port))
    status |= kKivDeviceNeedsTls;
  if (!portAllowsDevice(ref.row, ref.port))
    status |= kKivDeviceRefused;
  uint8_t owner[16];
  bool ipv4Owner = inUse && usbRowOwnerAddress(ref.row, owner, sizeof owner) == 9;
  std::string name = ipv4Owner ? ownerName(ref.row) : std::string();
  uint8_t payload[4 + kKivOwnerAddressSize + kKivMaxDeviceStatusName];
  size_t n = encodeKivDeviceStatus(status, ipv4Owner ? owner + 5 : nullptr, name.c_str(), payload);
  return sendReply(channel, kivReplyFor(request), payload, n) ? 0 : -1;
}

} // namespace

int serveSessionCommand(UsbSrvChannel *channel, const KivRequestHeader &request) {
  switch (request.command) {
  case KIV_GET_VERSION:
  case KIV_GET_SERVER_INFO:
    return hello(channel, request);
  case KIV_GET_DEVICE_LIST_OLD:
    return sendReply(channel, kivReplyFor(request, KIV_FAILED, kLegacyError)) ? 0 : -1;
  case KIV_HEARTBEAT:
    return heartbeat(channel, request);
  case KIV_GET_PORT_TAGS:
    return portTags(channel, request);
  case KIV_GET_USED_DEVICES:
    return usedDevices(channel, request);
  case KIV_GET_SERVER_NAME:
    return serverName(channel, request);
  case KIV_GET_DEVICE_STATUS:
    return deviceStatus(channel, request);
  default:
    return -1;
  }
}

} // namespace vym::usbsrv
