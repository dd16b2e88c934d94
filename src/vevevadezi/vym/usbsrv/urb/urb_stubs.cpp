/*
 * Transfer and device-command entry points that do no work: both commands fail with -1, and
 * polling reports nothing left to reap.
 */
#include "vevevadezi/vym/usbsrv/server/client_commands.h"
#include "vevevadezi/vym/usbsrv/server/usb_srv_channel.h"

namespace vym::usbsrv {
int submitUrb(UsbSrvChannel *, const KivRequestHeader &) {
  return -1;
}
int usb_srv_poll(UsbSrvChannel *) {
  return 0;
}
int serveDeviceCommand(UsbSrvChannel *, const KivRequestHeader &) {
  return -1;
}
} // namespace vym::usbsrv
