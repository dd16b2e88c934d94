// The resolver file "/etc/resolv.conf", written from the DNS parameters.
#pragma once

#include <string>

// The file's text from `dns`, `dns_domain`, `dns_primary`, `dns_secondary`
// and, when no server is set, `ip_gate` as the fallback server. Every value is
// cut at its first control character, so a value never adds a line.
namespace vym::net {

std::string resolvConfText();

// Replaces "/etc/resolv.conf" atomically (readers never see it half-written);
// when it is a symbolic link, the file it points to is replaced. 1, or 0 when
// it could not be written.
int writeResolvConf();

} // namespace vym::net
