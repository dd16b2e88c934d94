// The immediate effects of parameter changes on the device itself: port power
// and the relay through the GPIO device, the link word of the managed network
// interface, the storage slot's state and the front display. The wiring
// installs it as the process-wide params::ChangeEffects.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/params/change_effects.h"

namespace vym::daemon {

class BoardChangeEffects : public params::ChangeEffects {
public:
  void setOutput(int index, int value) override;
  void setRelay(int on) override;
  // The front status display (panel/) and the storage slot.
  bool displayExists() override;
  int displayPowerState() override;
  void displayShow(int first, int second, int flags) override;
  int slotState() override;
  // The link word of activeInterface; false while there is none.
  bool readLinkState(uint32_t *word) override;
};

} // namespace vym::daemon
