#include "vevevadezi/vym/web/forms/dhcp_lease_vars.h"

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/netsvc/dhcp_lease_info.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::web {

namespace {

void setUptimeVar(VariableStore &vars, const char *name, int64_t ticks) {
  char text[32];
  text::formatUptime(ticks, text, sizeof text);
  vars.setVar(name, text);
}

} // namespace

void setDhcpLeaseVars(VariableStore &vars, const params::ParamTable &table) {
  const params::Param *dhcp = table.findIncludingHidden("ip_dhcp");
  netsvc::DhcpLeaseInfo lease = netsvc::dhcpLeaseInfo();
  if (dhcp == nullptr || dhcp->isOff() || lease.startTick < 1) {
    return;
  }
  vars.setVar("DhcpHaveLease", "1");
  // An infinite lease is stored as 0 seconds; shown as such, not as no time.
  if (lease.seconds > 0) {
    setUptimeVar(vars, "DhcpLease", runtime::secondsToTicks(lease.seconds));
  } else if (lease.seconds == 0) {
    vars.setVar("DhcpLease", text::getmuText(kInfiniteLease));
  }
  setUptimeVar(vars, "DhcpGotLease", runtime::tickCount() - lease.startTick);
}

} // namespace vym::web
