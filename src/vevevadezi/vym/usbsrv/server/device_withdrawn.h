// Server message 19: the administrator took a device from its client.
#pragma once

namespace vym::usbsrv {

// Writes message 19 [row, port] to the client that holds the row (each part
// waits at most the body time-out). 1 when it went out, 0 when the row has no
// owner or the write failed. Any thread; holds the row mutex while it writes,
// so the owner cannot go away underneath.
int sendDeviceWithdrawn(int row);

} // namespace vym::usbsrv
