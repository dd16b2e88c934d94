#include "vevevadezi/sim/sim_supplicant.h"

#include <signal.h>

namespace vym::sim {

int SimSupplicant::run(const platform::SupplicantArgs &args) {
  platform::SupplicantArgs wired = args;
  wired.driver = "wired";
  return platform::runSupplicantProcess(wired, &child_);
}

void SimSupplicant::stop() {
  pid_t pid = child_;
  if (pid > 0)
    kill(pid, SIGTERM);
}

void installSimulatedSupplicant() {
  static SimSupplicant supplicant;
  platform::setSupplicantRunner(&supplicant);
}

} // namespace vym::sim
