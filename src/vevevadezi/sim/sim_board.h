// The simulated board of the box: the GPIO board, the PHYs and the VLAN
// devices, installed behind their seams, with control-channel commands for
// tests and people:
//
//   gpio-leds              "lit=0x.. mask=0x.. single=0x..
//   groups=0x..,0x..,0x.." gpio-outputs           "outputs=0x.." gpio-inputs
//   [N]        sets the power inputs (bit 0 supply 1, bit 1 supply 2);
//   "inputs=0x.." gpio-card [0|1]        sets the memory card; "card=N"
//   gpio-display           "display=<two characters and their dots>"
//   gpio-log               the request log: "<ms> 0x<request> <words>...
//   =<result>" entries, ";"-separated gpio-fail REQ N        the next N
//   requests REQ (hex) fail (-1: all, 0: none) button N 0|1           releases
//   or presses button N phy-link ADDR up|down|carrier   forces the PHY's link
//   or lets it follow the carrier phy-fail N             the next N PHY reads
//   fail (-1: all, 0: none) phy-log                the PHY reads: "<ms> <phy>
//   <reg> <value>|fail" entries, ";"-separated
#pragma once

namespace vym::sim {

class SimGpio;
class SimPhy;
class SimVlan;

// The process-wide simulated parts (made on first use, never destroyed).
SimGpio &simGpio();
SimPhy &simPhy();
SimVlan &simVlan();

// In the simulated box: sets the board for the product (SimGpio::boardFor),
// installs the three simulations behind their seams, makes the button FIFOs
// and adds the commands; a fixture's "/sim/phy" (lines of phy-link's
// arguments) sets the PHYs' links at start. Call once the product identity is
// read, before the GPIO device opens. False (nothing installed) when the box
// is not simulated.
bool installSimulatedBoard();

} // namespace vym::sim
