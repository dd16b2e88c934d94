// What the daemon's wiring gives the lower layers, seen from below: every hook
// the daemon needs is installed, the network LED behind the interfaces'
// address indicator, the WPS run of the button, and the "/info/usb" page. Each case runs in its own
// process, since the wiring installs process-wide hooks.
#include "vevevadezi/vym/daemon/wiring.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "support/fake_supplicant.h"
#include "support/temp_root.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/notify/mail/mail_body.h"
#include "vevevadezi/vym/notify/report/usb_device_list.h"
#include "vevevadezi/vym/notify/update_installer.h"
#include "vevevadezi/vym/panel/blinker_task.h"
#include "vevevadezi/vym/panel/gpio_task.h"
#include "vevevadezi/vym/params/change_effects.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/usbsrv/usb_table_hooks.h"
#include "vevevadezi/vym/web/front/front_pages.h"

using namespace vym::board;
using namespace vym::config;
using namespace vym::daemon;
using namespace vym::net;
using namespace vym::platform;
using namespace vym::sim;

namespace {

// The hooks through which a lower layer reaches the code above it and whose
// stand-in does nothing (or refuses): each must be installed by the wiring,
// else a feature of the daemon silently goes missing. The line of each one
// that is not, or "all installed".
std::string missingHooks() {
  ChildResult r = runInChild(
      [] {
        installDaemonHooks();
        const vym::params::ParamHooks &param = vym::params::paramHooks();
        struct Hook {
          const char *name;
          bool installed;
        };
        const Hook hooks[] = {
            {"parameter translation and password hash", param.translate != nullptr &&
                                                            param.makePasswordHash != nullptr &&
                                                            param.matchesPasswordHash != nullptr},
            {"resolver settings", resolverSettingsInstalled()},
            {"settings source of the core", settingsSourceInstalled()},
            {"network LED", addressIndicator() != nullptr},
            {"effects of parameter changes", vym::params::changeEffectsInstalled()},
            {"USB rows of the status mails", vym::notify::usbRowsSourceInstalled()},
            {"USB device events", vym::usbsrv::usbTableHooksInstalled()},
            {"port disconnect of the start page", vym::web::frontPageHooksInstalled()},
            {"update installer of the mails", vym::notify::updateInstallerInstalled()},
            {"front display of the layers below the panel", vym::runtime::displayPortInstalled()},
            {"USB in-use source of the blinker", vym::panel::usbInUseSourceInstalled()},
            {"WPS start of the button release", vym::panel::buttonReleaseActionInstalled()},
            {"S/MIME wrapper of the mails", vym::notify::smimeWrapperInstalled()},
        };
        bool all = true;
        for (const Hook &hook : hooks) {
          if (!hook.installed) {
            printf("%s not installed\n", hook.name);
            all = false;
          }
        }
        if (all)
          printf("all installed");
      },
      10000);
  return r.timedOut ? "timed out" : r.out;
}

// The wiring leaves no needed hook at its stand-in. (The trap sender, the SNMP
// device restart, the request language, the form effects and the USB table's
// parameters default to the daemon's own implementation; their setters are for
// tests only.)
TEST(Wiring, InstallsEveryHookTheDaemonNeeds) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  EXPECT_EQ(missingHooks(), "all installed");
}

// The GPIO requests the installed indicator makes for one address state, as
// "<request> <words>;" each; "no indicator" when the wiring installed none.
std::string ledRequests(bool extended, bool usable) {
  ChildResult r = runInChild(
      [&] {
        installDaemonHooks();
        productInfo().gpio_hw_project = 340;
        SimGpio sim(SimGpio::boardFor(340, 340));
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

// A release of the button on the Wi-Fi-only product, read by the "GPio"
// task's button handler, asks the supplicant for a push-button WPS run
// (with the button's WPS switch on): the requests the supplicant got.
std::string supplicantRequestsAfterARelease() {
  ChildResult r = runInChild(
      [] {
        TempRoot root;
        FakeSupplicant supplicant;
        installDaemonHooks();
        std::unique_ptr<vym::params::ParamTable> table = vym::params::ParamTable::build();
        vym::params::setParamTable(table.get());
        table->find("btn_wps_pbc")->store("on", -1);
        vym::usbsrv::usbDeviceTable().productId.store(static_cast<int32_t>(kProductWifiOnly));
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "0", 1) != 1)
          return;
        vym::panel::GpioTask gpio;
        gpio.onButton(fds[0]);
        auto asked = [&] {
          std::vector<std::string> sent = supplicant.requests();
          return !sent.empty() && sent.back() == "WPS_PBC";
        };
        for (int i = 0; i < 1000 && !asked(); ++i)
          usleep(10000);
        for (const std::string &request : supplicant.requests())
          printf("%s;", request.c_str());
        fflush(stdout);
      },
      20000);
  return r.timedOut ? "timed out" : r.out;
}

TEST(Wiring, AButtonReleaseStartsWpsOnTheWifiOnlyProduct) {
  if (!forkWorks())
    GTEST_SKIP() << "no forked child runs here";
  EXPECT_EQ(supplicantRequestsAfterARelease(), "AP_SCAN 1;WPS_PBC;");
}

} // namespace
