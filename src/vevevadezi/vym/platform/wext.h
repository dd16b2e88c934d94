// The Wireless Extensions seam: the requests that read a Wi-Fi interface's
// state (SIOCGIW*), its range and its statistics.
//
// On the appliance these are ioctls on a datagram socket and libiw's range
// and statistics reads. The simulated box has no Wi-Fi: its twin answers from
// a scripted driver record. Results follow the system calls: 0, or -1 with
// errno set.
#pragma once

// The C library's interface header first: the kernel's then leaves out what
// it defined.
#include <net/if.h>

#include <linux/wireless.h>

namespace vym::platform {

class WextPort {
public:
  virtual ~WextPort() = default;
  // One SIOCGIW* request (or a private one) on ifName; the name is filled in.
  virtual int request(const char *ifName, unsigned long cmd, struct iwreq *req) = 0;
  // The driver's range record.
  virtual int range(const char *ifName, struct iw_range *out) = 0;
  // The statistics (link quality, signal and noise levels).
  virtual int stats(const char *ifName, struct iw_statistics *out, const struct iw_range *range,
                    bool hasRange) = 0;
};

WextPort &wextPort();
// Replaces the seam (null: back to the kernel's).
void setWextPort(WextPort *port);

} // namespace vym::platform
