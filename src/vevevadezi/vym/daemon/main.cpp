// The daemon's one entry: everything happens in the start-up code.
#include "vevevadezi/vym/core/startup/startup.h"

int main(int argc, char **argv, char **envp) { return runDaemon(argc, argv, envp); }
