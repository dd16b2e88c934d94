// Control transfers (command 8, type 2): served at once, for the owner and,
// in part, for any client.
//
// GET_DESCRIPTOR is answered from what the server knows (device descriptor,
// the node file's configurations, the string cache); a non-owner may also send
// vendor request 1 (IN); the owner's SET_INTERFACE and CLEAR_FEATURE(endpoint)
// go through their own usbfs requests; everything else the owner sends goes
// to the device with a 1-second time-out. The setup packet's wLength is held
// to the buffers the client gave: at most the IN length for an IN request, at
// most the OUT data for an OUT request.
#pragma once

#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

namespace vym::usbsrv {

class UsbSrvChannel;

// Reads the OUT bytes, serves the request and writes the answer (header and
// IN data in one gathered write). 0 to go on, -1 when the connection ends.
int processCtrlReq(UsbSrvChannel *channel, const KivTransferHeader &t, KivReplyHeader reply, bool owner);

} // namespace vym::usbsrv
