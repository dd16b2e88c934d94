#include "vevevadezi/vym/core/startup/startup.h"

#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/startup/orderly_stop.h"
#include "vevevadezi/vym/core/startup/startup_steps.h"
#include "vevevadezi/vym/core/startup/supervisor.h"

int runDaemon(int, char **, char **) {
  // Every appliance path resolves below this root from here on.
  initFileSystemRoot();
  bringUpDevice();
  Supervisor supervisor(startServices());
  supervisor.run();
  orderlyStop();
}
