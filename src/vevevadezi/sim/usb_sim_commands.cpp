// The simulated USB host of the box: the usbfs seam and the control channel's
// "plug", "unplug", "usb-counters", "usb-reset-fails" and "usbfs-memory"
// commands.
#include <stdio.h>
#include <string>
#include <vector>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {

// "plug <model> <bus> <devpath> [serial]" -> "ok <device number>".
std::string plugCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long bus = 0;
  if (w.size() < 3 || w.size() > 4 || !parseSimNumber(w[1], &bus, 10))
    return "error: usage: plug <model> <bus> <devpath> [serial]";
  const std::string &model = w[0];
  const std::string &devpath = w[2];
  std::unique_ptr<SimUsbModel> m = makeSimUsbModel(model, w.size() == 4 ? w[3] : std::string());
  if (!m)
    return "error: unknown model " + model;
  int devnum = simUsb().plug(std::move(m), static_cast<int>(bus), devpath);
  if (devnum < 0)
    return "error: cannot plug at " + std::to_string(bus) + "-" + devpath;
  return "ok " + std::to_string(devnum);
}

// "unplug <bus> <devpath>" -> "ok".
std::string unplugCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long bus = 0;
  if (w.size() != 2 || !parseSimNumber(w[0], &bus, 10))
    return "error: usage: unplug <bus> <devpath>";
  if (!simUsb().unplug(static_cast<int>(bus), w[1]))
    return "error: no device at " + std::to_string(bus) + "-" + w[1];
  return "ok";
}

// "usb-counters <bus> <devpath>" -> "resets=<n> platform=<n>
// configurations=<n> control=<n>": what the device at that place got.
std::string countersCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long bus = 0;
  if (w.size() != 2 || !parseSimNumber(w[0], &bus, 10))
    return "error: usage: usb-counters <bus> <devpath>";
  int b = static_cast<int>(bus);
  if (simUsb().deviceNumber(b, w[1]) < 0)
    return "error: no device at " + std::to_string(bus) + "-" + w[1];
  return "resets=" + std::to_string(simUsb().resets(b, w[1])) +
         " platform=" + std::to_string(simUsb().platformRequests(b, w[1])) +
         " configurations=" + std::to_string(simUsb().configurationRequests(b, w[1])) +
         " control=" + std::to_string(simUsb().controlRequests(b, w[1]));
}

// "usb-reset-fails <bus> <devpath> on|off" -> "ok": USBDEVFS_RESET on that
// device fails with EIO (on) or works again (off).
std::string resetFailsCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long bus = 0;
  if (w.size() != 3 || !parseSimNumber(w[0], &bus, 10) || (w[2] != "on" && w[2] != "off"))
    return "error: usage: usb-reset-fails <bus> <devpath> on|off";
  int b = static_cast<int>(bus);
  if (simUsb().deviceNumber(b, w[1]) < 0)
    return "error: no device at " + std::to_string(bus) + "-" + w[1];
  simUsb().setResetFails(b, w[1], w[2] == "on");
  return "ok";
}

// "usbfs-memory [limit]" -> "used=<bytes> limit=<bytes>": the usbfs memory
// the submitted requests hold, after setting its limit (bytes, 0: none) when
// given.
std::string memoryCommand(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long limit = 0;
  if (w.size() > 1 || (w.size() == 1 && (!parseSimNumber(w[0], &limit, 10) || limit < 0)))
    return "error: usage: usbfs-memory [limit]";
  if (w.size() == 1)
    simUsb().setMemoryLimit(static_cast<uint64_t>(limit));
  return "used=" + std::to_string(simUsb().memoryInUse()) +
         " limit=" + std::to_string(simUsb().memoryLimit());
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
  registerSimCommand("usb-counters", countersCommand);
  registerSimCommand("usb-reset-fails", resetFailsCommand);
  registerSimCommand("usbfs-memory", memoryCommand);
  // The devices plugged at start (a fixture may bring "/sim/usb"): lines as the
  // plug command takes them, so that a device is there before any task of the
  // daemon looks.
  runSimStartFile("/sim/usb", plugCommand);
  return true;
}

} // namespace vym::sim
