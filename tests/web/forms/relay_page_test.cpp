// The relay page: the events that acted on the relay, oldest first with their
// times, what the output is in each mode, and "clear", which forgets the
// events and opens the relay without storing the form.
#include "vevevadezi/vym/web/forms/relay_page.h"

#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "support/fake_wall_clock.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

using namespace vym;
using namespace vym::web;
using namespace vym::web::testing;

namespace {

class RelayPageTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    params::setParamTable(table.get());
    setValue("sw_features", std::to_string(config::kFeatureRelay).c_str());
    // A board whose driver takes the switches: the page shows the output.
    platform::setGpioDriver(&gpio);
    board::gpioDevice().resetForTesting();
    board::gpioDevice().open();
    board::gpioDevice().setBoardForTesting(true, 0xffffffffu);
    notify::resetRelayForTesting();
  }
  void TearDown() override {
    notify::resetRelayForTesting();
    board::gpioDevice().close();
    board::gpioDevice().resetForTesting();
    platform::setGpioDriver(nullptr);
    params::setParamTable(nullptr);
    FormTest::TearDown();
  }
  void setValue(const char *name, const char *text) {
    params::Param *p = table->findIncludingHidden(name);
    ASSERT_NE(p, nullptr) << name;
    ASSERT_TRUE(p->store(text, -1)) << name << "=" << text;
  }
  // The page as it is shown after a request with the form.
  std::unique_ptr<FakeRequest> show(const char *form, int expected = 1) {
    auto r = request("/device/relay.html", form);
    EXPECT_EQ(expected, relayPage(*r, context()));
    return r;
  }
  static std::string var(FakeRequest &r, const char *name) {
    const char *v = r.store.find(name);
    return v != nullptr ? v : "<none>";
  }
  std::string events() { return value("relay_eves"); }

  sim::SimGpio gpio;
};

TEST_F(RelayPageTest, WithoutTheRelayThePageIsAnError) {
  setValue("sw_features", "4096");
  auto r = show("action=set&relay_on=on", -1);
  EXPECT_EQ("off", value("relay_on"));
}

// A link-down closes the relay in event mode; the list shows it and "clear"
// opens the relay, empties the list and stores nothing of the form.
TEST_F(RelayPageTest, ClearForgetsTheEventsAndOpensTheRelay) {
  FakeWallClock clock(1700000000); // 2023-11-14 22:13:20 UTC
  setValue("relay_ctrl", "eve");
  setValue("relay_eve_net", "netoff");
  ASSERT_EQ(2u, notify::handleRelayEvent(notify::kRelayNetDown));

  auto shown = show("");
  EXPECT_EQ("1", var(*shown, "Eves#"));
  EXPECT_EQ("Network connection interrupted", var(*shown, "Eves_0"));
  EXPECT_EQ("2023-11-14 22:13:20", var(*shown, "EveT_0"));
  EXPECT_EQ("Closed", var(*shown, "RelayState"));
  EXPECT_EQ("Event", var(*shown, "RelayStatOrEve"));

  auto cleared = show("clear=1&action=set&relay_ctrl=stat");
  EXPECT_EQ("0", events());
  EXPECT_FALSE(notify::relayClosed());
  EXPECT_EQ("0", var(*cleared, "Eves#"));
  EXPECT_EQ("<none>", var(*cleared, "Eves_0"));
  EXPECT_EQ("Open", var(*cleared, "RelayState"));
  EXPECT_EQ("eve", value("relay_ctrl")) << "clear stores nothing of the form";
  EXPECT_EQ(2u, notify::handleRelayEvent(notify::kRelayNetDown)) << "after clear the event acts again";
}

// Rows are listed by the time they happened, not by their codes; a row
// stamped before the clock was set shows the time since the start.
TEST_F(RelayPageTest, TheListIsInTheOrderTheEventsHappened) {
  FakeWallClock clock(1700000000);
  setValue("relay_ctrl", "eve");
  setValue("relay_eve_ucon", "any");
  setValue("relay_eve_net", "netoff");
  notify::handleRelayEvent(notify::usbRelayEvent(notify::kRelayUsbAttach, 3));
  clock.setSeconds(1700000065);
  notify::handleRelayEvent(notify::kRelayNetDown);

  auto r = show("");
  EXPECT_EQ("2", var(*r, "Eves#"));
  EXPECT_EQ("USB device connected (port 2)", var(*r, "Eves_0"));
  EXPECT_EQ("2023-11-14 22:13:20", var(*r, "EveT_0"));
  EXPECT_EQ("Network connection interrupted", var(*r, "Eves_1"));
  EXPECT_EQ("2023-11-14 22:14:25", var(*r, "EveT_1"));
}

// "RelayState" tells what the output is: in fixed mode what relay_on asks
// for, in status mode what the last event did (an event that opened the
// relay is listed too).
TEST_F(RelayPageTest, TheStateIsWhatTheOutputIs) {
  struct Case {
    const char *what;
    const char *form;
    uint32_t event;
    const char *state;
    const char *word;
  } cases[] = {
      {"fixed, off", "action=set&relay_ctrl=fix&relay_on=off", 0, "Open (fixed)", "Event"},
      {"fixed, on", "action=set&relay_ctrl=fix&relay_on=on", 0, "Closed (fixed)", "Event"},
      {"status, link down closes", "action=set&relay_ctrl=stat&relay_stat_net=netoff", notify::kRelayNetDown,
       "Closed", "Status"},
      {"status, link up opens", "action=set&relay_ctrl=stat&relay_stat_net=netoff", notify::kRelayNetUp,
       "Open", "Status"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    show(c.form);
    if (c.event != 0)
      notify::handleRelayEvent(c.event);
    auto r = show("");
    EXPECT_EQ(c.state, var(*r, "RelayState"));
    EXPECT_EQ(c.word, var(*r, "RelayStatOrEve"));
  }
}

// The page shows the output, not what the mode would have it be: closed from
// power-up until the board's set-up opens it.
TEST_F(RelayPageTest, TheStateIsTheOutputsFromPowerUpOn) {
  setValue("relay_ctrl", "eve");
  auto before = show("");
  EXPECT_EQ("0", var(*before, "Eves#"));
  EXPECT_EQ("Closed", var(*before, "RelayState"));
  notify::setUpRelay();
  EXPECT_EQ((gpio.outputs() >> board::GpioDevice::kRelayBit) & 1u, 1u) << "open: the inverted bit on";
  EXPECT_EQ("Open", var(*show(""), "RelayState"));
}

} // namespace
