#include "vevevadezi/vym/daemon/startup.h"

#include "vevevadezi/vym/daemon/malloc_setup.h"
#include "vevevadezi/vym/daemon/orderly_stop.h"
#include "vevevadezi/vym/daemon/startup_steps.h"
#include "vevevadezi/vym/daemon/supervisor.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::daemon {

int runDaemon(int, char **, char **) {
  // Before the first thread: arenas made before the bound would stay.
  limitMallocArenas();
  // Every appliance path resolves below this root from here on.
  platform::initFileSystemRoot();
  bringUpDevice();
  Supervisor supervisor(startServices());
  supervisor.run();
  orderlyStop();
}

} // namespace vym::daemon
