#include "vevevadezi/vym/daemon/orderly_stop.h"

#include <stdio.h>
#include <unistd.h>
// A sanitized build (gcc names it with a macro, clang with a feature).
#if defined(__SANITIZE_ADDRESS__)
#define VYM_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYM_LEAK_CHECK 1
#endif
#endif
#ifdef VYM_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/net/sys_log.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/daemon/signal_reports.h"
#include "vevevadezi/vym/daemon/startup_certificates.h"
#include "vevevadezi/vym/daemon/startup_params.h"
#include "vevevadezi/vym/daemon/startup_state.h"
#include "vevevadezi/vym/netsvc/ip_filter.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/params/deferred_save.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/device_pages.h"

namespace vym::daemon {

void orderlyStop() {
  const StartupState &state = startupState();
  // The syslog client's stop line goes out while the interface still has its
  // address; the client is kept, as a task that outlives the loop may still
  // write through it.
  net::SysLog::stopClient();
  net::NetInterface &iface = *net::activeInterface.load();
  net::SockAddress none;
  none.initIPv4Word(0);
  iface.setAddress(none);
  iface.bringDown();
  if ((state.product.compatId & config::kCompatIPv6) && startupParamOn("ipv6")) {
    iface.setIPv6Address(false);
    iface.setIPv6GatewayRoute(false);
  }
  // A language chosen in the last seconds is kept.
  if (params::ParamTable *table = params::paramTable())
    params::deferredSave().saveNow(*table);
  // Logged-in browsers stay logged in across the restart.
  web::saveWebSessions();
  board::gpioDevice().close();
  releaseCertificates();
  netsvc::flushIpFilter();
  netsvc::stopSupplicant();
  if (config::productHas(config::kFeatureAccessControl))
    iface.releaseAllSlots();
  files::unmountImage();
  // The simulator's control channel is left to the process's end: stopping
  // it waits for its thread, and nothing here may wait on a thread.

  forwardSignalReports();
  fflush(stdout);
  fflush(stderr);
#ifdef VYM_LEAK_CHECK
  // _exit skips the leak check the sanitizer makes at a normal exit: a
  // sanitized daemon makes it here, reported on standard error, not fatal.
  __lsan_do_recoverable_leak_check();
  fflush(stderr);
#endif
  _exit(runtime::exitCode.load());
}

} // namespace vym::daemon
