// The start-up steps, run in order by the main thread before the supervisor.
#pragma once

#include <stdint.h>

// Steps 1 to 14: process set-up and crash handlers, parameters, writeback
// settings, storage slot, boot count, GPIO, Ethernet, the medium, the stop
// signals, Wi-Fi and 802.1X tasks, ports and the start banner.
namespace vym::daemon {

void bringUpDevice();

// Steps 15 to 24: web image, certificates, message catalogue, interface and
// addresses, syslog, the service tasks, the restart relay event and the
// gratuitous ARP. Returns the tick count of the last step, from which the
// supervisor counts its seconds.
int64_t startServices();

// The start banner (standard error).
void printStartBanner();

} // namespace vym::daemon
