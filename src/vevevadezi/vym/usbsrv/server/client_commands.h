// The handlers of a client task: the KIV command dispatcher, the commands of
// the session and device access, and the work on the rows a client holds.
// All of them run on the client's own task thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/usbsrv/kiv/kiv_protocol.h"

namespace vym::usbsrv {

class UsbSrvChannel;

// The socket channel's handler: reads one request and serves it. 0 to go on,
// -1 when the connection ends.
int dispatchKivCommand(UsbSrvChannel *channel);
// The epoll callback of every channel.
int dispatchChannelEvent(runtime::FdWatch *watch, uint32_t events);

// Writes a reply header and an optional payload whole (under the client's
// write lock). True when all of it went out.
bool sendReply(UsbSrvChannel *channel, const KivReplyHeader &reply, const void *payload = nullptr,
               size_t length = 0);
// Answers request with a header alone: 0 sent, -1 the connection failed.
int answerRequest(UsbSrvChannel *channel, const KivRequestHeader &request, uint32_t status, uint32_t error);
// Reads a fixed body of n bytes with the body time-out; true when complete.
bool readBody(UsbSrvChannel *channel, void *buf, int n);
// Reads and drops n bytes of a body; true when all came.
bool drainBody(UsbSrvChannel *channel, uint32_t n);

// Command handlers: 0 to go on, -1 when the connection ends.
int serveDeviceList(UsbSrvChannel *channel, const KivRequestHeader &request);
int serveConnect(UsbSrvChannel *channel, const KivRequestHeader &request);
int serveSessionCommand(UsbSrvChannel *channel, const KivRequestHeader &request);
int serveDeviceCommand(UsbSrvChannel *channel, const KivRequestHeader &request);
int submitUrb(UsbSrvChannel *channel, const KivRequestHeader &request);
// A device channel's handler: reaps one completion.
int usb_srv_poll(UsbSrvChannel *channel);

// When a connection ends: every row the client holds is reset and given
// back (or only its node closed when not in use).
void releaseChannelDevices(UsbSrvChannel *channel);
// Serves every row of the table marked for a reset.
void resetFlaggedDevices();
// The product switches USB port power (sw_features).
bool portPowerSwitching();

} // namespace vym::usbsrv
