// The simulated USB host of the box: the usbfs seam and the control channel's
// "plug" and "unplug" commands.
#include <sstream>
#include <string>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {

// "plug <model> <bus> <devpath> [serial]" -> "ok <device number>".
std::string plugCommand(const std::string &args) {
  std::istringstream in(args);
  std::string model, devpath, serial;
  int bus = 0;
  if (!(in >> model >> bus >> devpath))
    return "error: usage: plug <model> <bus> <devpath> [serial]";
  in >> serial;
  std::unique_ptr<SimUsbModel> m = makeSimUsbModel(model, serial);
  if (!m)
    return "error: unknown model " + model;
  int devnum = simUsb().plug(std::move(m), bus, devpath);
  if (devnum < 0)
    return "error: cannot plug at " + std::to_string(bus) + "-" + devpath;
  return "ok " + std::to_string(devnum);
}

// "unplug <bus> <devpath>" -> "ok".
std::string unplugCommand(const std::string &args) {
  std::istringstream in(args);
  std::string devpath;
  int bus = 0;
  if (!(in >> bus >> devpath))
    return "error: usage: unplug <bus> <devpath>";
  if (!simUsb().unplug(bus, devpath))
    return "error: no device at " + std::to_string(bus) + "-" + devpath;
  return "ok";
}

} // namespace

SimUsb &simUsb() {
  // Never destroyed: client threads may still use nodes while the process ends.
  static SimUsb *sim = new SimUsb;
  return *sim;
}

bool startSimulatedUsb() {
  if (!platform::isSimulatedBox())
    return false;
  writeSimSysfsBase();
  setUsbFs(&simUsb());
  registerSimCommand("plug", plugCommand);
  registerSimCommand("unplug", unplugCommand);
  return true;
}

} // namespace vym::sim
