// The daemon's one entry: everything happens in the start-up code.
#include "vevevadezi/vym/daemon/startup.h"

int main(int argc, char **argv, char **envp) {
  return vym::daemon::runDaemon(argc, argv, envp);
}
