// The immediate effects of parameter changes on the device itself: port power
// through the GPIO device, the relay through its one switch (notify/), the
// link word of the managed network interface and the storage slot's state.
// The wiring installs it as the process-wide params::ChangeEffects.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/params/change_effects.h"

namespace vym::daemon {

class BoardChangeEffects : public params::ChangeEffects {
public:
  void setOutput(int index, int value) override;
  void setRelay(int on) override;
  int slotState() override;
  // The link word of activeInterface; false while there is none.
  bool readLinkState(uint32_t *word) override;
};

} // namespace vym::daemon
