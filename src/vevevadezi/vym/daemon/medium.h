// The choice of the medium at start: Ethernet cable or Wi-Fi.
//
// A product without Wi-Fi, or with the parameter `wifi` off, runs on the cable
// and start-up waits for its link. A Wi-Fi product with `wifi` on runs on
// Wi-Fi unless a cable shows link within four tests one second apart; product
// 357 always runs on Wi-Fi, and product 330 tests the link only when its PHY
// answers.
#pragma once

#include <functional>
#include <stdint.h>

namespace vym::daemon {

struct MediumChoice {
  bool wifiCapable = false;      // compat_id has a Wi-Fi bit
  bool cableChosen = false;      // the cable is the medium
  bool linkTested = false;       // the cable's link can be probed (the supervisor watches it)
  bool waitForCableLink = false; // cable-only: start-up waits without limit for the link
  int linkTests = 0;             // link tests made here
};

// Number of link tests on a Wi-Fi product before Wi-Fi is taken.
constexpr int kMediumLinkTests = 4;

bool isWifiCapable(uint32_t compatId);

// testPhyAccess: whether the PHY answers (asked on product 330 only).
// linkPresent: one link test. pause: the second between two link tests.
MediumChoice chooseMedium(int productId, uint32_t compatId, bool wifiOn,
                          const std::function<bool()> &testPhyAccess,
                          const std::function<bool()> &linkPresent, const std::function<void()> &pause);

} // namespace vym::daemon
