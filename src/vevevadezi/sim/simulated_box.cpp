#include "vevevadezi/sim/simulated_box.h"

#include "vevevadezi/sim/process_commands.h"
#include "vevevadezi/sim/sim_board.h"
#include "vevevadezi/sim/sim_firmware_partition.h"
#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/sim/sim_supplicant.h"
#include "vevevadezi/sim/sim_wall_clock.h"
#include "vevevadezi/sim/sim_wext.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

bool installSimulatedBox(const SimCommand *extraCommands, size_t count) {
  if (!platform::isSimulatedBox())
    return false;
  setMounter(&simMounter());
  installSimulatedSupplicant();
  bool ok = installSimulatedBoard();
  ok = registerSimProcessCommands() && ok;
  ok = installSimulatedWallClock() && ok;
  ok = installSimulatedWext() && ok;
  ok = installSimulatedFirmwarePartition() && ok;
  for (size_t i = 0; i < count; ++i)
    ok = registerSimCommand(extraCommands[i].name, extraCommands[i].handler) && ok;
  ok = startSimulatedUsb() && ok;
  return startSimControlChannel() && ok;
}

} // namespace vym::sim
