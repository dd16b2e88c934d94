#include "vevevadezi/vym/core/startup/orderly_stop.h"

#include <stdio.h>
#include <unistd.h>

#include "vevevadezi/vym/core/gpio_device.h"
#include "vevevadezi/vym/core/net_interface.h"
#include "vevevadezi/vym/core/process_state.h"
#include "vevevadezi/vym/core/sock_address.h"
#include "vevevadezi/vym/core/startup/stand_ins.h"
#include "vevevadezi/vym/core/startup/startup_params.h"
#include "vevevadezi/vym/core/startup/startup_state.h"
#include "vevevadezi/vym/core/web_image.h"

void orderlyStop() {
  const StartupState &state = startupState();
  NetInterface &iface = *activeInterface.load();
  SockAddress none;
  none.initIPv4Word(0);
  iface.setAddress(none);
  iface.bringDown();
  if ((state.product.compatId & kCompatIPv6) && startupParamOn("ipv6")) {
    iface.setIPv6Address(false);
    iface.setIPv6GatewayRoute(false);
  }
  gpioDevice().close();
  standInReleaseCertFields();
  standInFlushIpFilter();
  if (startupParamInt("sw_features") & kFeatureAccessControl)
    iface.releaseAllSlots();
  standInSysLogStop();
  unmountImage();
  // The simulator's control channel is left to the process's end: stopping
  // it waits for its thread, and nothing here may wait on a thread.

  fflush(stdout);
  fflush(stderr);
  _exit(exitCode.load());
}
