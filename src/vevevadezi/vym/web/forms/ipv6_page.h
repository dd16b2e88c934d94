// The IPv6 page: the configuration road, then the addresses and routes the
// active interface has now.
#pragma once

#include <stdio.h>

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// Reads the kernel's address list (the format of "/proc/net/if_inet6") and
// stores the addresses of the interface named device as "ipv6_addrlist_<i>"
// (i from 0) and their count as "ipv6_addrlist_#". Returns the count.
int listIpv6Addresses(FILE *list, const char *device, VariableStore &vars);

int ipv6Page(PageRequest &request, const FormContext &form);

} // namespace vym::web
