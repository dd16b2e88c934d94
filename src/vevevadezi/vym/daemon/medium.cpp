#include "vevevadezi/vym/daemon/medium.h"

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/daemon/startup_state.h"

namespace vym::daemon {

bool isWifiCapable(uint32_t compatId) {
  return (compatId & config::kCompatWifiCapable) != 0;
}

MediumChoice chooseMedium(int productId, uint32_t compatId, bool wifiOn,
                          const std::function<bool()> &testPhyAccess,
                          const std::function<bool()> &linkPresent, const std::function<void()> &pause) {
  MediumChoice choice;
  choice.wifiCapable = isWifiCapable(compatId);
  if (!choice.wifiCapable || !wifiOn) {
    choice.cableChosen = true;
    choice.linkTested = true;
    choice.waitForCableLink = true;
    return choice;
  }

  config::ProductTraits traits = config::productTraits(static_cast<uint32_t>(productId));
  if (traits.wifiOnly)
    choice.linkTested = false;
  else if (traits.probesPhy)
    choice.linkTested = testPhyAccess();
  else
    choice.linkTested = true;

  if (!choice.linkTested)
    return choice;
  for (int i = 0; i < kMediumLinkTests; ++i) {
    if (i > 0)
      pause();
    ++choice.linkTests;
    if (linkPresent()) {
      choice.cableChosen = true; // a cable found in time wins
      break;
    }
  }
  return choice;
}

} // namespace vym::daemon
