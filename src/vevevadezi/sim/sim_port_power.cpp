#include "vevevadezi/sim/sim_port_power.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <vector>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/sim_board.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/config/settings_source.h"

namespace vym::sim {

namespace {

// A device waiting for its port's power.
struct HeldDevice {
  int bus;
  std::string devpath;
  std::unique_ptr<SimUsbModel> model;
};

// One switch of a port's output, handled on the worker thread.
struct Switch {
  int index;
  bool on;
  std::chrono::steady_clock::time_point due;
};

constexpr int kPorts = 20;
// How long a port's devices take to come back after power returns.
constexpr std::chrono::milliseconds kReplugDelay(300);

std::mutex lock;
std::condition_variable wake;
std::deque<Switch> switches;
std::map<int, std::vector<HeldDevice>> held;
SimPortOfDevice portOfDevice = nullptr;

bool portPowerSwitching() {
  return config::productHas(config::kFeaturePortPower);
}

// Bit 0 is the beeper's on the boards that have one there.
bool beeperOwnsBitZero() {
  return config::boardTraits().beeperBit == 0 && config::productHas(config::kFeatureBeeper);
}

void onOutputs(bool on, uint32_t mask) {
  if (portOfDevice == nullptr || !portPowerSwitching())
    return;
  std::lock_guard<std::mutex> guard(lock);
  for (int index = 0; index < kPorts; ++index) {
    if ((mask & (1u << index)) == 0 || (index == 0 && beeperOwnsBitZero()))
      continue;
    auto now = std::chrono::steady_clock::now();
    switches.push_back({index, on, on ? now + kReplugDelay : now});
  }
  wake.notify_all();
}

void powerOff(int index) {
  std::vector<HeldDevice> taken;
  for (const auto &place : simUsb().places()) {
    if (portOfDevice(place.first, place.second) != index + 1)
      continue;
    std::unique_ptr<SimUsbModel> model = simUsb().unplugKeepingModel(place.first, place.second);
    if (model)
      taken.push_back({place.first, place.second, std::move(model)});
  }
  std::lock_guard<std::mutex> guard(lock);
  for (HeldDevice &d : taken)
    held[index].push_back(std::move(d));
}

void powerOn(int index) {
  std::vector<HeldDevice> back;
  {
    std::lock_guard<std::mutex> guard(lock);
    back.swap(held[index]);
  }
  for (HeldDevice &d : back)
    simUsb().plug(std::move(d.model), d.bus, d.devpath);
}

[[noreturn]] void worker() {
  std::unique_lock<std::mutex> guard(lock);
  for (;;) {
    if (switches.empty()) {
      wake.wait(guard);
      continue;
    }
    Switch s = switches.front();
    if (std::chrono::steady_clock::now() < s.due) {
      wake.wait_until(guard, s.due);
      continue;
    }
    switches.pop_front();
    // Switched off again before the delay ran out: the devices stay away.
    bool superseded = false;
    for (const Switch &later : switches)
      superseded = superseded || (later.index == s.index && !later.on);
    if (superseded)
      continue;
    guard.unlock();
    if (s.on)
      powerOn(s.index);
    else
      powerOff(s.index);
    guard.lock();
  }
}

std::string portPowerCommand(const std::string &) {
  return simPortPowerText();
}

} // namespace

std::string simPortPowerText() {
  std::lock_guard<std::mutex> guard(lock);
  std::string text;
  for (const auto &entry : held)
    if (!entry.second.empty())
      text += (text.empty() ? "" : ",") + std::to_string(entry.first + 1);
  return "off=" + (text.empty() ? std::string("none") : text);
}

void installSimPortPower(SimPortOfDevice portOf) {
  portOfDevice = portOf;
  // The thread takes no signal: the daemon's handlers run on its own threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread(worker).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  simGpio().setOutputsListener(onOutputs);
  registerSimCommand("port-power", portPowerCommand);
}

} // namespace vym::sim
