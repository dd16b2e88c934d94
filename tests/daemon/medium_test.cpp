/*
 * Drives chooseMedium through product ids, compatibility bits, the Wi-Fi switch and scripted
 * callbacks for the PHY probe, the link test and the pause. It then checks the resulting choice
 * and how often each callback ran.
 */
#include "vevevadezi/vym/daemon/medium.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vym::daemon;

namespace {

struct MediumCase {
  const char *name;
  int productId;
  uint32_t compatId;
  bool wifiOn;
  bool phyAnswers;         // product 330's probe
  std::vector<bool> links; // successive link test results (missing: no link)
  // expected
  bool cableChosen;
  bool linkTested;
  bool waitForCableLink;
  int linkTests;
  int pauses;
};

TEST(Medium, ChoiceOverProductsAndLinkResults) {
  const uint32_t wifi = 0x4000082; // a Wi-Fi bit (0x4000000) and IPv6
  const MediumCase cases[] = {
      {"cable product", 340, 0x81, true, true, {}, true, true, true, 0, 0},
      {"cable product, wifi off", 340, 0x81, false, true, {}, true, true, true, 0, 0},
      {"wifi product, wifi off", 340, wifi, false, true, {}, true, true, true, 0, 0},
      {"every wifi bit counts", 340, 0x2, false, true, {}, true, true, true, 0, 0},
      {"cable at the first test", 340, wifi, true, true, {true}, true, true, false, 1, 0},
      {"cable at the fourth test",
       340,
       wifi,
       true,
       true,
       {false, false, false, true},
       true,
       true,
       false,
       4,
       3},
      {"no cable in four tests",
       340,
       wifi,
       true,
       true,
       {false, false, false, false, true},
       false,
       true,
       false,
       4,
       3},
      {"357 always on wifi", 357, wifi, true, true, {true}, false, false, false, 0, 0},
      {"330 with an answering PHY", 330, wifi, true, true, {false, true}, true, true, false, 2, 1},
      {"330 without PHY access", 330, wifi, true, false, {true}, false, false, false, 0, 0},
      {"357 with wifi off runs on the cable", 357, wifi, false, true, {}, true, true, true, 0, 0},
  };
  for (const MediumCase &c : cases) {
    size_t next = 0;
    int pauses = 0;
    int probes = 0;
    MediumChoice choice = chooseMedium(
        c.productId, c.compatId, c.wifiOn,
        [&] {
          ++probes;
          return c.phyAnswers;
        },
        [&] { return next < c.links.size() ? static_cast<bool>(c.links[next++]) : (++next, false); },
        [&] { ++pauses; });
    // Wi-Fi capability means any bit of 0x4405A02 is set. 0x81 has none, so the cable products
    // expect waitForCableLink and no link tests.
    EXPECT_EQ(choice.wifiCapable, (c.compatId & 0x4405A02) != 0) << c.name;
    EXPECT_EQ(choice.cableChosen, c.cableChosen) << c.name;
    EXPECT_EQ(choice.linkTested, c.linkTested) << c.name;
    EXPECT_EQ(choice.waitForCableLink, c.waitForCableLink) << c.name;
    EXPECT_EQ(choice.linkTests, c.linkTests) << c.name;
    // In "no cable in four tests" the fifth result, true, is never asked for: testing stops at
    // four, with three pauses between the tests.
    EXPECT_EQ(static_cast<int>(next), c.linkTests) << c.name << ": link tests made";
    EXPECT_EQ(pauses, c.pauses) << c.name;
    // The PHY probe runs only for product 330 with Wi-Fi on and a Wi-Fi-capable compat id; when
    // the PHY does not answer, the choice stays on Wi-Fi with no link test.
    EXPECT_EQ(probes, c.productId == 330 && c.wifiOn && choice.wifiCapable ? 1 : 0) << c.name;
  }
}

} // namespace
