// Whether a request's Host names the device. While logins are off, or the
// administrator's password is empty (anybody may log in as administrator),
// anybody on the network has the administrator's rights, and a page of
// another site whose name its owner re-points at the device's address ("DNS
// rebinding") would be the same origin as the device's own pages: its Origin
// matches its Host, so the cross-site rule of request_origin.h cannot see
// it. So then a request is answered only when its Host is an address or one
// of the names the device is known by. With logins and an administrator's
// password the session cookie is bound to the name the user typed, and any
// Host is answered.
#pragma once

#include <string>
#include <vector>

namespace vym::web {

// Where the device's names come from.
struct DeviceNameSources {
  std::string sysName;     // the system name setting
  std::string defaultName; // the product's default name (the DHCP host name without a system name)
  std::string mdnsHost;    // the mDNS responder's host label, "" when none runs
  std::string leaseHost;   // the host name of the DHCP lease
  std::string dnsDomain;   // the domain setting
  std::string leaseDomain; // the domain of the DHCP lease
};

// The names a Host may give the device, lower case: the system name, the
// DHCP host name (the system name, else the default name) and the lease's
// host name, each alone and followed by "." and each domain; the mDNS host
// label followed by ".local".
std::vector<std::string> deviceHostNames(const DeviceNameSources &sources);

// True when host (a Host value cut at its port) names the device: an IPv4
// address, an IPv6 address in brackets, or one of names, compared without
// case and without one trailing dot.
bool hostNamesDevice(const char *host, const std::vector<std::string> &names);

// The sources as the device has them now.
DeviceNameSources currentDeviceNameSources();

// True when the request may be answered: logins are on and the
// administrator has a password, it names no Host (HTTP/1.0 scripts), or its
// Host names the device as it is now.
bool hostAnswered(const char *host);

} // namespace vym::web
