#include "vevevadezi/vym/web/http/request_host.h"

#include <algorithm>
#include <ctype.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/netsvc/dhcp_lease_info.h"
#include "vevevadezi/vym/netsvc/mdns_name.h"

namespace vym::web {

namespace {

// Lower case, without one trailing dot (the root of a fully qualified name).
std::string canonicalName(std::string name) {
  if (!name.empty() && name.back() == '.')
    name.pop_back();
  for (char &c : name)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

void addName(std::vector<std::string> &names, const std::string &name) {
  std::string canonical = canonicalName(name);
  if (!canonical.empty() && std::find(names.begin(), names.end(), canonical) == names.end())
    names.push_back(canonical);
}

bool isAddressLiteral(const std::string &host) {
  net::SockAddress address;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string::npos && address.initText(inner.c_str());
  }
  return host.find(':') == std::string::npos && address.initText(host.c_str());
}

// Only while logins are on and the administrator has a password does a
// login keep a stranger's page out.
bool loginsProtect() {
  config::SettingsSource &s = config::settings();
  return s.isOn("sessKeys") && s.hasValue("admin_pwd");
}

} // namespace

std::vector<std::string> deviceHostNames(const DeviceNameSources &sources) {
  std::vector<std::string> hosts;
  addName(hosts, sources.sysName);
  addName(hosts, sources.sysName.empty() ? sources.defaultName : sources.sysName);
  addName(hosts, sources.leaseHost);
  std::vector<std::string> domains;
  addName(domains, sources.dnsDomain);
  addName(domains, sources.leaseDomain);
  std::vector<std::string> names;
  for (const std::string &host : hosts) {
    addName(names, host);
    for (const std::string &domain : domains)
      addName(names, host + "." + domain);
  }
  if (!sources.mdnsHost.empty())
    addName(names, sources.mdnsHost + ".local");
  return names;
}

bool hostNamesDevice(const char *host, const std::vector<std::string> &names) {
  if (host == nullptr || *host == '\0')
    return false;
  if (isAddressLiteral(host))
    return true;
  std::string name = canonicalName(host);
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

DeviceNameSources currentDeviceNameSources() {
  config::SettingsSource &s = config::settings();
  netsvc::DhcpLeaseInfo lease = netsvc::dhcpLeaseInfo();
  DeviceNameSources sources;
  sources.sysName = s.text("sys_name");
  sources.defaultName = config::productInfo().default_name;
  sources.mdnsHost = netsvc::mdnsHostName();
  sources.leaseHost = lease.hostName;
  sources.dnsDomain = s.text("dns_domain");
  sources.leaseDomain = lease.domain;
  return sources;
}

bool hostAnswered(const char *host) {
  if (host == nullptr || loginsProtect())
    return true;
  // Most requests name the address: the names are not gathered for them.
  return (*host != '\0' && isAddressLiteral(host)) ||
         hostNamesDevice(host, deviceHostNames(currentDeviceNameSources()));
}

} // namespace vym::web
