// What the daemon's wiring gives the lower layers, seen from below: here the
// network LED behind the interfaces' address indicator. Each case runs in its
// own process, since the wiring installs process-wide hooks.
#include "vevevadezi/vym/daemon/wiring.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

#include "child_process.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

using namespace vym::board;
using namespace vym::config;
using namespace vym::daemon;
using namespace vym::net;
using namespace vym::platform;
using namespace vym::sim;

namespace {

// The GPIO requests the installed indicator makes for one address state, as
// "<request> <words>;" each; "no indicator" when the wiring installed none.
std::string ledRequests(bool extended, bool usable) {
  ChildResult r = runInChild(
      [&] {
        installDaemonHooks();
        productInfo().gpio_hw_project = 340;
        SimGpio sim(SimGpio::boardFor(340));
        setGpioDriver(&sim);
        gpioDevice().resetForTesting();
        gpioDevice().open();
        gpioDevice().setBoardForTesting(extended, 0xffffffff);
        sim.clearRequests();
        AddressIndicator *indicator = addressIndicator();
        if (indicator == nullptr) {
          printf("no indicator");
          return;
        }
        indicator->showAddress(usable);
        for (const SimGpio::Request &request : sim.requests()) {
          printf("%lx", request.request);
          for (uint32_t word : request.words)
            printf(" %u", word);
          printf(";");
        }
      },
      10000);
  return r.timedOut ? "timed out" : r.out;
}

// On the extended LED interface the network LED flashes twice per 2.5 s for
// a usable address and three times for none or a link-local one; a board
// without that interface has no network LED.
TEST(Wiring, TheNetworkLedShowsWhetherTheAddressIsUsable) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  struct Case {
    const char *name;
    bool extended;
    bool usable;
    const char *requests;
  };
  const Case cases[] = {
      {"usable address", true, true, "40140aca 2 5 1023 1 250;"},
      {"no usable address", true, false, "40140aca 2 21 1023 1 250;"},
      {"single-LED board, usable address", false, true, ""},
      {"single-LED board, no usable address", false, false, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ledRequests(c.extended, c.usable), c.requests) << c.name;
}

} // namespace
