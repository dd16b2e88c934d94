// The lease times of a reply, and the check of texts a server sends before
// they are stored.
#pragma once

#include <optional>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/netsvc/dhcp/dhcp_message.h"

namespace vym::netsvc {

// Upper limits of the times, in seconds: T1 x 100 ticks and the lease x 7
// stay inside 31 and 32 bits.
constexpr uint32_t kMaxLeaseSeconds = 0x2000000;
constexpr uint32_t kMaxRenewSeconds = 0x1000000;

// Lease, renewal (T1) and rebinding (T2) times in seconds. A lease of 0 is
// infinite: T1 and T2 are 0 too and the lease is never renewed.
struct LeaseTimes {
  uint32_t lease = 0;
  uint32_t t1 = 0;
  uint32_t t2 = 0;
};

// The times a reply gives. previousLease stands when the reply has no lease
// time. An infinite lease (0xFFFFFFFF) becomes 0. A T1 or T2 the server left
// out is half and seven eighths of the lease; when the result does not hold
// 0 < T1 <= T2 <= lease, both take those defaults.
LeaseTimes leaseTimesOf(const DhcpReply &reply, uint32_t previousLease);

// A text from a server in the form the parameter store may take: trailing
// NULs (which some servers add) removed. None when it is empty or holds a
// control character (below 0x20, or 0x7F): such a text could put lines
// into the parameter file or the resolver file.
std::optional<std::string> storableServerText(const std::string &raw);

} // namespace vym::netsvc
