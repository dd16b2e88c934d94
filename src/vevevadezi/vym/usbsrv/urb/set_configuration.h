// Command 21: setting a device's configuration and alternate settings.
#pragma once

#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

namespace vym::usbsrv {

class UsbSrvChannel;

// Reads the body, serves it and answers. 0 to go on, -1 when the connection
// ends.
int setConfiguration(UsbSrvChannel *channel, const KivRequestHeader &request);

} // namespace vym::usbsrv
