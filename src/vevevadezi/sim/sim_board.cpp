#include "vevevadezi/sim/sim_board.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/sim/sim_phy.h"
#include "vevevadezi/sim/sim_vlan.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/platform/phy_access.h"
#include "vevevadezi/vym/platform/vlan_control.h"

namespace vym::sim {

namespace {
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

std::string gpioLeds(const std::string &) {
  SimGpio &g = simGpio();
  return "lit=" + hex(g.litLeds()) + " single=" + hex(g.singleLedWord()) +
         " groups=" + hex(g.portLedGroup(0)) + "," + hex(g.portLedGroup(1)) + "," + hex(g.portLedGroup(2));
}

std::string gpioOutputs(const std::string &) {
  return "outputs=" + hex(simGpio().outputs());
}

std::string gpioInputs(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long value = 0;
  if (!w.empty()) {
    if (w.size() != 1 || !parseSimNumber(w[0], &value) || value < 0 || value > 3)
      return "error: usage: gpio-inputs [0..3]";
    simGpio().setPowerInputs(static_cast<uint32_t>(value));
  }
  return "inputs=" + hex(simGpio().powerInputs());
}

// Lets the daemon's time run ahead at once: every wait and time-out counted
// in ticks sees the ticks pass.
std::string gpioCounterSkip(const std::string &args) {
  constexpr long kMaxSkip = 8640000; // one day
  std::vector<std::string> w = simCommandWords(args);
  long ticks = 0;
  if (w.size() != 1 || !parseSimNumber(w[0], &ticks) || ticks < 1 || ticks > kMaxSkip)
    return "error: usage: gpio-counter-skip TICKS (1..8640000)";
  simGpio().skipCounter(ticks);
  return "ok";
}

std::string gpioCard(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  if (!w.empty()) {
    if (w.size() != 1 || (w[0] != "0" && w[0] != "1"))
      return "error: usage: gpio-card [0|1]";
    simGpio().setCardPresent(w[0] == "1");
  }
  return std::string("card=") + (simGpio().cardPresent() ? "1" : "0");
}

std::string gpioDisplay(const std::string &) {
  return "display=" + simGpio().displayText();
}

std::string gpioLog(const std::string &) {
  std::string text;
  for (const SimGpio::Request &r : simGpio().requests()) {
    char head[64];
    snprintf(head, sizeof(head), "%s%" PRId64 " 0x%08lx", text.empty() ? "" : ";", r.ms, r.request);
    text += head;
    for (uint32_t w : r.words)
      text += " " + hex(w);
    text += " =" + std::to_string(r.result);
  }
  return text.empty() ? "empty" : text;
}

std::string gpioFail(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long count = 0;
  if (w.size() != 2 || w[0].empty() || !parseSimNumber(w[1], &count))
    return "error: usage: gpio-fail REQUEST(hex) COUNT";
  // Request numbers use all 32 bits: beyond a 32-bit long.
  char *end = nullptr;
  errno = 0;
  unsigned long request = strtoul(w[0].c_str(), &end, 16);
  if (end == nullptr || *end != '\0' || errno != 0 || request > 0xffffffffUL)
    return "error: usage: gpio-fail REQUEST(hex) COUNT";
  simGpio().failRequest(request, static_cast<int>(count));
  return "ok";
}

std::string button(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long n = 0;
  // The reports of one read: '0' a release, '1' a press ("01": both at once).
  if (w.size() != 2 || !parseSimNumber(w[0], &n) || w[1].empty() || w[1].size() > 32 ||
      w[1].find_first_not_of("01") != std::string::npos)
    return "error: usage: button N REPORTS (0 a release, 1 a press, up to 32)";
  if (!simGpio().sendButtonReports(static_cast<int>(n), w[1]))
    return "error: no button " + w[0];
  return "ok";
}

std::string phyLink(const std::string &args) {
  std::vector<std::string> w = simCommandWords(args);
  long phy = 0;
  if (w.size() != 2 || !parseSimNumber(w[0], &phy) || phy < 0 || phy > 31)
    return "error: usage: phy-link ADDR up|down|carrier";
  if (w[1] == "up")
    simPhy().setLink(static_cast<int>(phy), SimPhy::Link::Up);
  else if (w[1] == "down")
    simPhy().setLink(static_cast<int>(phy), SimPhy::Link::Down);
  else if (w[1] == "carrier")
    simPhy().setLink(static_cast<int>(phy), SimPhy::Link::Carrier);
  else
    return "error: usage: phy-link ADDR up|down|carrier";
  return "ok";
}

std::string phyFail(const std::string &args) {
  long count = 0;
  if (!parseSimNumber(args, &count))
    return "error: usage: phy-fail N";
  simPhy().failReads(static_cast<int>(count));
  return "ok";
}

std::string phyLog(const std::string &) {
  std::string text;
  for (const SimPhy::Read &r : simPhy().reads()) {
    char entry[80];
    if (r.failed)
      snprintf(entry, sizeof(entry), "%s%" PRId64 " %d %d fail", text.empty() ? "" : ";", r.ms, r.phy, r.reg);
    else
      snprintf(entry, sizeof(entry), "%s%" PRId64 " %d %d 0x%04x", text.empty() ? "" : ";", r.ms, r.phy,
               r.reg, r.value);
    text += entry;
  }
  return text.empty() ? "empty" : text;
}
} // namespace

SimGpio &simGpio() {
  static SimGpio *gpio = new SimGpio;
  return *gpio;
}

SimPhy &simPhy() {
  static SimPhy *phy = new SimPhy;
  return *phy;
}

SimVlan &simVlan() {
  static SimVlan *vlan = new SimVlan;
  return *vlan;
}

// A line of "/sim/phy", the PHYs' links at start: "<address> up|down|carrier",
// or "fail N", which fails the first N reads as the phy-fail command does.
static std::string phyStartLine(const std::string &text) {
  return text.compare(0, 5, "fail ") == 0 ? phyFail(text.substr(5)) : phyLink(text);
}

// The tick clock's source once the counter cannot be read (also before the
// device opens): the monotonic clock, moved ahead by what a test skipped.
static int64_t simulatedTicks() {
  return runtime::monotonicTicks() + simGpio().skippedTicks();
}

bool installSimulatedBoard() {
  if (!platform::isSimulatedBox())
    return false;
  runtime::setTickFallbackSource(simulatedTicks);
  simGpio().setBoard(
      SimGpio::boardFor(config::productInfo().gpio_hw_project, config::productInfo().product_id));
  simVlan().setPeerNamespace(SimVlan::boxLanNamespace());
  setGpioDriver(&simGpio());
  setPhyAccess(&simPhy());
  setVlanControl(&simVlan());
  runSimStartFile("/sim/phy", phyStartLine);
  if (!simGpio().createButtonFifos())
    fprintf(stderr, "sim: cannot make the button FIFOs below %s/dev\n", platform::fileSystemRoot().c_str());
  const struct {
    const char *name;
    SimCommandHandler handler;
  } commands[] = {
      {"gpio-leds", gpioLeds},
      {"gpio-outputs", gpioOutputs},
      {"gpio-inputs", gpioInputs},
      {"gpio-card", gpioCard},
      {"gpio-display", gpioDisplay},
      {"gpio-log", gpioLog},
      {"gpio-fail", gpioFail},
      {"gpio-counter-skip", gpioCounterSkip},
      {"button", button},
      {"phy-link", phyLink},
      {"phy-fail", phyFail},
      {"phy-log", phyLog},
  };
  for (const auto &c : commands)
    registerSimCommand(c.name, c.handler);
  return true;
}

} // namespace vym::sim
