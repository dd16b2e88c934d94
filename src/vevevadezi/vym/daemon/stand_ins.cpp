#include "vevevadezi/vym/daemon/stand_ins.h"

#include "vevevadezi/vym/daemon/link_watch.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::daemon {

// --- Storage slot -------------------------------------------------------------

void standInStartStorageSlotTask() {}

// --- Network interfaces and address values ------------------------------------

void standInSetupVlans(const char *) {}

// --- Wi-Fi and IEEE 802.1X ------------------------------------------------------

void standInStartSupplicant(bool, const char *) {}
void standInStartWlanTask(bool) {}
void standInStartWpaCfgTask() {}

// --- Certificates ------------------------------------------------------------------

void standInStartCertGenerator() {}

// --- IP filter, syslog ------------------------------------------------------------

void standInApplyIpFilter() {}
void standInFlushIpFilter() {}
void standInSysLogStart() {}
bool standInSysLogStop() {
  return true;
}

// --- Service tasks ------------------------------------------------------------------

void standInStartSlpResponder() {}
void standInStartMdnsResponder() {}

// --- CPU load -------------------------------------------------------------

void standInSampleCpuLoad() {}

} // namespace vym::daemon
