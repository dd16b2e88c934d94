// The DHCP lease as the IPv4 page shows it.
#pragma once

#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

// The text shown as the lease time of an infinite lease (translated).
inline constexpr const char *kInfiniteLease = "infinite";

// While `ip_dhcp` is on and the DHCP client holds a lease: "DhcpHaveLease" 1,
// "DhcpLease" the lease time and "DhcpGotLease" the time since the lease was
// acknowledged, both as days/hours/minutes. Nothing otherwise.
void setDhcpLeaseVars(VariableStore &vars, const params::ParamTable &table);

} // namespace vym::web
