// USB port power in the simulated box: the board's port power outputs reach
// the simulated USB host as they reach the hub on the appliance. A port whose
// output is switched off loses its devices (the table sees them vanish); once
// it is switched on again they come back after a short delay, enumerated anew
// with new device numbers.
//
// Only products with the port power feature switch; on a product with the
// beeper whose board has it on output bit 0 (config::BoardTraits::beeperBit:
// every board but the display board), bit 0 is the beeper's and port 1 is left
// alone (a beep would otherwise cut the port).
#pragma once

#include <string>

namespace vym::sim {

// The box port (1..) of a device place for the running product; negative
// when it has none. The daemon installs the USB table's mapping.
using SimPortOfDevice = int (*)(int bus, const std::string &devpath);

// Connects the board's outputs to the USB host and starts the re-plug
// thread. Call once, in the simulated box, after the board is installed.
void installSimPortPower(SimPortOfDevice portOf);

// "port-power": the ports whose devices are held unplugged, "off=1,3" or
// "off=none".
std::string simPortPowerText();

} // namespace vym::sim
