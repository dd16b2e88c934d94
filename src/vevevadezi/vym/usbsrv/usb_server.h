// The USB server: the "UsbSrvd" task that listens for KIV clients and the
// "UsbSrvdPrcs" task that serves each of them, and what other subsystems ask
// of it.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::usbsrv {

// Creates and starts "UsbSrvd" (detached). The task id, or -1.
int startUsbServer();

// Takes a row in use from its client, who gets server message 17; the release
// hook runs. 1 when the row was in use, else 0. Any thread.
int revokeUsbRow(int row);
// For a row in use by an IPv4 client: {3, 4, 0, 0, 0, a, b, c, d} into out
// (size above 8) and 9; else 0.
int usbRowOwnerAddress(int row, uint8_t *out, int size);
// 1 when the device of the row is in the port's vendor:product list (a
// case-sensitive substring test of "vvvv:pppp"), else 0.
int checkVendProdIds(int row, int port);

// The TLS description of the latest TLS client (the `KivSSL` text).
std::string kivSslDescription();

} // namespace vym::usbsrv
