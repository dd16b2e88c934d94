#include "vevevadezi/vym/core/startup/orderly_stop.h"

#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/core/process_state.h"
#include "vevevadezi/vym/core/startup/stand_ins.h"
#include "vevevadezi/vym/core/startup/startup_params.h"
#include "vevevadezi/vym/core/startup/startup_state.h"
#include "vevevadezi/vym/core/web_image.h"

void orderlyStop() {
  const StartupState &state = startupState();
  const char *iface = state.activeInterface;
  standInClearAddressAndBringDown(iface);
  if ((state.product.compatId & kCompatIPv6) && startupParamOn("ipv6"))
    standInRemoveIPv6Config(iface);
  standInGpioDeviceClose();
  standInReleaseCertFields();
  standInFlushIpFilter();
  if (startupParamInt("sw_features") & kFeatureAccessControl)
    standInReleaseAllSlots(iface);
  standInSysLogStop();
  unmountImage();
  // The simulator's control channel is left to the process's end: stopping
  // it waits for its thread, and nothing here may wait on a thread.

  fflush(stdout);
  fflush(stderr);
  _exit(exitCode.load());
}
