// What a change of a parameter does at once beyond its value: port power and
// the relay (see resetModified, change_actions.h). The front display is
// reached as every layer reaches it (core/runtime/display_port.h).
//
// The targets belong to other subsystems (the GPIO device, the relay, the
// storage slot, the network interface), the relay and the storage slot above
// the parameter store; they are reached through this one interface. The
// daemon's wiring installs the implementation (daemon/board_change_effects.h);
// without it (the parameter store's own tests) the process uses a
// RecordingChangeEffects, which keeps what would have been switched and does
// nothing else.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace vym::params {

class ChangeEffects {
public:
  virtual ~ChangeEffects() = default;

  // GPIO device: output `index` (the power of USB port index + 1) to value
  // (1 on, 0 off).
  virtual void setOutput(int index, int value) = 0;
  // GPIO device: the relay on or off (products without a relay ignore it).
  virtual void setRelay(int on) = 0;

  // The storage slot's state (SlotState).
  virtual int slotState() = 0;

  // The link word of the active network interface into *word; false when there
  // is no interface object (the word is then left as it was).
  virtual bool readLinkState(uint32_t *word) = 0;
};

// Keeps the state the calls would have set and a log of them (the last
// kLogLimit calls). Its answers come from its public settings. Safe for
// several threads.
class RecordingChangeEffects : public ChangeEffects {
public:
  static constexpr size_t kLogLimit = 256;

  void setOutput(int index, int value) override;
  void setRelay(int on) override;
  int slotState() override;
  bool readLinkState(uint32_t *word) override;

  // Settings (under the lock of the accessors below when threads share it).
  int slot = -1; // -1: the state the storage slot task published
  bool hasInterface = false;
  uint32_t linkWord = 0x11;

  // Output bits set by setOutput (bit n: output n on) and the relay.
  uint32_t outputs() const;
  int relay() const; // -1 while never set
  std::vector<std::string> log() const;
  void clearLog();

private:
  void record(const std::string &entry);

  mutable std::mutex lock_;
  uint32_t outputs_ = 0;
  int relay_ = -1;
  std::vector<std::string> log_;
};

// The process-wide implementation (never null). setChangeEffects(nullptr)
// returns to the built-in recording one. Set by start-up before tasks run.
ChangeEffects &changeEffects();
void setChangeEffects(ChangeEffects *effects);
bool changeEffectsInstalled();

} // namespace vym::params
