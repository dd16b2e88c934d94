// What the DHCP client last learnt, for the status page and the SNTP client.
// Written by the "Bootp" task and read by other threads, so every value is an
// atomic (a plain 64-bit value can tear on the 32-bit target), the names
// of the lease behind a lock.
#pragma once

#include <atomic>
#include <stdint.h>
#include <string>

namespace vym::netsvc {

// Server identifier (option 54) or siaddr of the last reply; 0 when none.
// IPv4 addresses as host-order words.
extern std::atomic<uint32_t> dhcpServer;
// yiaddr of the last reply that carried one.
extern std::atomic<uint32_t> dhcpAddress;
// Lease time of the last reply with one, in seconds (0: infinite); -1 before any.
extern std::atomic<int32_t> dhcpLeaseSeconds;
// Tick of the last DHCPACK that completed a request; 0 before any. The SNTP
// client moves it with fetch_add when it steps the clock.
extern std::atomic<int64_t> dhcpLeaseTick;
// Tick at which the client last broadcast a request (discover, request,
// decline, BOOTP); 0 before any. A server may check the address it is about
// to offer with an echo request of its own in the time after it.
extern std::atomic<int64_t> dhcpRequestTick;

// The host name and domain of the lease held ("" for none): stored when a
// lease is taken, emptied when it is lost.
void storeDhcpLeaseNames(const std::string &hostName, const std::string &domain);
void dhcpLeaseNames(std::string &hostName, std::string &domain);

} // namespace vym::netsvc
