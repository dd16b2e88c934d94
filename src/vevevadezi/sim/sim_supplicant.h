// The simulated supplicant: the box has no Wireless Extensions, so the real
// wpa_supplicant runs with its wired driver on the box's "wlan0" veth. It
// accepts and reports every line the daemon writes as it would on a radio;
// only scanning and association need the radio.
#pragma once

#include <sys/types.h>

#include "vevevadezi/vym/platform/supplicant_runner.h"

namespace vym::sim {

class SimSupplicant : public platform::SupplicantRunner {
public:
  int run(const platform::SupplicantArgs &args) override;
  void stop() override;

private:
  volatile pid_t child_ = 0;
};

// Installs it as the supplicant seam.
void installSimulatedSupplicant();

} // namespace vym::sim
