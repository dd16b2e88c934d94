#include "vevevadezi/vym/netsvc/dhcp/dhcp_lease.h"

namespace vym::netsvc {

namespace {
uint32_t clampRenew(uint32_t seconds) {
  return seconds >= kMaxRenewSeconds ? kMaxRenewSeconds : seconds;
}
} // namespace

LeaseTimes leaseTimesOf(const DhcpReply &reply, uint32_t previousLease) {
  LeaseTimes times;
  times.lease = previousLease;
  if (reply.leaseTime) {
    uint32_t lease = *reply.leaseTime;
    times.lease = lease == 0xffffffffu ? 0 : lease >= kMaxLeaseSeconds ? kMaxLeaseSeconds : lease;
  }
  if (times.lease == 0)
    return times;
  // A time the server left out takes its default; an order that does not
  // hold (0 < T1 <= T2 <= lease) gives both defaults.
  // A T1 of 0 would mean "never": a lease of a second still renews.
  uint32_t defaultT1 = times.lease < 2 ? 1 : times.lease / 2;
  uint32_t defaultT2 = static_cast<uint32_t>(uint64_t{times.lease} * 7 / 8);
  if (defaultT2 < defaultT1)
    defaultT2 = defaultT1;
  times.t1 = reply.renewalTime ? clampRenew(*reply.renewalTime) : defaultT1;
  times.t2 = reply.rebindingTime ? clampRenew(*reply.rebindingTime) : defaultT2;
  if (!(times.t1 > 0 && times.t1 <= times.t2 && times.t2 <= times.lease)) {
    times.t1 = defaultT1;
    times.t2 = defaultT2;
  }
  return times;
}

std::optional<std::string> storableServerText(const std::string &raw) {
  size_t end = raw.size();
  while (end > 0 && raw[end - 1] == '\0')
    --end;
  if (end == 0)
    return std::nullopt;
  for (size_t i = 0; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7f)
      return std::nullopt;
  }
  return raw.substr(0, end);
}

} // namespace vym::netsvc
