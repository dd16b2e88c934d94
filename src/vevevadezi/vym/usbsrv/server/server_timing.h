// The waits of the USB server, in one place so that tests can shorten them.
//
// The defaults are the server's: 5-second rounds of every task, 10 seconds for
// each body read or reply write, 10 seconds for the whole of a request header
// from its first byte (the first header: from the accept), 1 second between
// the pre-reset and the
// reopen, a reset sweep at most once a second, a rescan when more than 100
// ticks passed, 25 ticks between looks at the GPIO device's ready flag, and
// 100 ticks without port power after a failed reset.
#pragma once

#include <atomic>

namespace vym::usbsrv {

struct UsbServerTiming {
  std::atomic<int> roundMs{5000};
  std::atomic<int> bodyTimeoutMs{10000};
  std::atomic<int> headerTimeoutMs{10000};
  std::atomic<int> preResetTicks{100};
  std::atomic<int> resetSweepTicks{100};
  std::atomic<int> rescanTicks{100};
  std::atomic<int> readyWaitTicks{25};
  // Ticks a port stays powered off after a failed reset.
  std::atomic<int> portOffTicks{100};

  // Back to the defaults.
  void restore() {
    roundMs = 5000;
    bodyTimeoutMs = 10000;
    headerTimeoutMs = 10000;
    preResetTicks = 100;
    resetSweepTicks = 100;
    rescanTicks = 100;
    readyWaitTicks = 25;
    portOffTicks = 100;
  }
};

UsbServerTiming &usbServerTiming();

} // namespace vym::usbsrv
