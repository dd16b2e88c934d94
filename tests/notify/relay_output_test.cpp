// The relay's modes as a table of (mode, switches, events) against the
// output on the simulated board (bit 29, driven inverted), `relay_eves` and
// the listed rows; "clear"; and the time texts of the list.
#include "vevevadezi/vym/notify/relay_output.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_ids.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

using namespace vym;
using namespace vym::notify;

namespace {

class RelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    params = params::ParamTable::build();
    params::setParamTable(params.get());
    // The GPIO device reads sw_features through the settings source.
    params::installParamSettingsSource();
    set("sw_features", std::to_string(config::kFeatureRelay).c_str());
    platform::setGpioDriver(&gpio);
    board::gpioDevice().resetForTesting();
    board::gpioDevice().open();
    board::gpioDevice().setBoardForTesting(true, 0xffffffffu);
    resetRelayForTesting();
    setRelayOutput(false);
  }
  void TearDown() override {
    board::gpioDevice().close();
    board::gpioDevice().resetForTesting();
    platform::setGpioDriver(nullptr);
    config::setSettingsSource(nullptr);
    params::setParamTable(nullptr);
  }
  void set(const char *name, const char *value) {
    params::Param *p = params::paramTable()->find(name);
    ASSERT_NE(p, nullptr) << name;
    ASSERT_TRUE(p->store(value, -1)) << name << "=" << value;
  }
  bool closed() { return (gpio.outputs() & (1u << board::GpioDevice::kRelayBit)) == 0; }

  std::unique_ptr<params::ParamTable> params;
  sim::SimGpio gpio;
};

TEST_F(RelayTest, ModesSwitchTheRelayAsTheirSwitchesSay) {
  struct Step {
    uint32_t code;
    bool closed;     // the output afterwards
    uint32_t events; // relay_eves afterwards
  };
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> settings;
    std::vector<Step> steps;
  } cases[] = {
      {"eve: a device on port 3 counts as port 2",
       {{"relay_ctrl", "eve"}, {"relay_eve_ucon", "2"}},
       {{0x1000, false, 0}, {0x10000, true, 0x10000}, {0x20000, true, 0x10000}}},
      {"eve: nothing opens, a repeat does nothing",
       {{"relay_ctrl", "eve"}, {"relay_eve_net", "netoff"}},
       {{kRelayNetUp, false, 0}, {kRelayNetDown, true, 2}, {kRelayNetUp, true, 2}, {kRelayNetDown, true, 2}}},
      {"stat netoff: down closes, up opens, a second down without up does nothing",
       {{"relay_ctrl", "stat"}, {"relay_stat_net", "netoff"}},
       {{kRelayNetDown, true, 2},
        {kRelayNetDown, true, 2},
        {kRelayNetUp, false, 4},
        {kRelayNetDown, true, 2}}},
      {"stat: a device in use closes on its port, released opens",
       {{"relay_ctrl", "stat"}, {"relay_stat_uact", "1"}},
       {{0x40000, false, 0}, {0x4000, true, 0x4000}, {0x8000, false, 0x8000}}},
      {"stat: port 2's release clears port 2's activation, which then acts again",
       {{"relay_ctrl", "stat"}, {"relay_stat_uact", "2"}},
       {{0x40000, true, 0x40000}, {0x80000, false, 0x80000}, {0x40000, true, 0x40000}}},
      {"stat: an event whose bit is still set does nothing, even when another port's opened the relay",
       {{"relay_ctrl", "stat"}, {"relay_stat_uact", "any"}},
       {{0x4000, true, 0x4000}, {0x80000, false, 0x84000}, {0x4000, false, 0x84000}}},
      {"fix: events do nothing",
       {{"relay_ctrl", "fix"}, {"relay_eve_net", "netoff"}},
       {{kRelayNetDown, false, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clearRelayEvents();
    for (const auto &s : c.settings)
      set(s.first, s.second);
    for (const Step &s : c.steps) {
      SCOPED_TRACE(s.code);
      uint32_t result = handleRelayEvent(s.code);
      EXPECT_EQ(result, s.events);
      EXPECT_EQ(closed(), s.closed);
      // The page's state is the output's, not "some row is listed".
      EXPECT_EQ(relayClosed(), s.closed);
    }
  }
}

TEST_F(RelayTest, ClearOpensTheRelayAndEmptiesTheList) {
  set("relay_ctrl", "eve");
  set("relay_eve_start", "warm");
  handleRelayEvent(kRelayRestart);
  ASSERT_TRUE(closed());
  ASSERT_EQ(relayLogRows().size(), 1u);
  EXPECT_STREQ(relayLogRows()[0].text, "Restart");
  clearRelayEvents();
  EXPECT_FALSE(closed());
  EXPECT_TRUE(relayLogRows().empty());
  EXPECT_EQ(handleRelayEvent(kRelayRestart), 1u) << "after clear the event acts again";
}

TEST_F(RelayTest, ProductsWithoutTheRelayDoNothing) {
  set("sw_features", "0");
  set("relay_ctrl", "eve");
  set("relay_eve_start", "warm");
  gpio.clearRequests();
  EXPECT_EQ(handleRelayEvent(kRelayRestart), 0u);
  EXPECT_TRUE(gpio.requests().empty());
}

// The output is closed at power-up. The board's set-up switches it in every
// mode: "fix" as `relay_on` says, the others to what the events asked for so
// far (none: open), through the one switch, so that the page's state is the
// output's.
TEST_F(RelayTest, TheSetUpSwitchesTheRelayInEveryMode) {
  struct Case {
    const char *what, *features, *mode, *on;
    uint32_t before; // an event before the set-up, 0 for none
    bool switched, closed;
  } cases[] = {
      {"fix, on", "4194304", "fix", "on", 0, true, true},
      {"fix, off", "4194304", "fix", "off", 0, true, false},
      {"eve opens it", "4194304", "eve", "on", 0, true, false},
      {"stat opens it", "4194304", "stat", "on", 0, true, false},
      {"eve keeps what an earlier event closed", "4194304", "eve", "off", kRelayRestart, true, true},
      {"no relay", "0", "fix", "on", 0, false, true},
  };
  set("relay_eve_start", "warm");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clearRelayEvents();                                             // relay_eves 0, as at start
    board::gpioDevice().setOutput(board::GpioDevice::kRelayBit, 0); // as at power-up
    resetRelayForTesting();
    set("sw_features", c.features);
    set("relay_ctrl", c.mode);
    set("relay_on", c.on);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(relayClosed()) << "the power-up state until the first switch";
    if (c.before != 0)
      handleRelayEvent(c.before);
    gpio.clearRequests();
    setUpRelay();
    EXPECT_EQ(!gpio.requests().empty(), c.switched);
    EXPECT_EQ(closed(), c.closed);
    EXPECT_EQ(relayClosed(), c.closed);
  }
}

// Events from many threads lose no bit and leave the output as the list says.
TEST_F(RelayTest, ConcurrentEventsLoseNoBit) {
  set("relay_ctrl", "eve");
  for (const char *name : {"relay_eve_ucon", "relay_eve_udis", "relay_eve_uact", "relay_eve_udea"})
    set(name, "any");
  const uint32_t codes[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000};
  std::vector<std::thread> threads;
  for (uint32_t code : codes)
    threads.emplace_back([code] {
      for (int i = 0; i < 50; ++i)
        handleRelayEvent(code);
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(handleRelayEvent(0x1000), 0xff000u);
  EXPECT_TRUE(closed());
}

TEST(RelayTime, AnUptimeShowsAsElapsedTime) {
  RelayLogRow row = {0x1, "Restart", 86400 + 2 * 3600 + 3 * 60 + 4, true};
  EXPECT_EQ(relayTimeText(row), "0000-00-01 02:03:04");
  RelayLogRow dated = {0x1, "Restart", 1700000000u, false};
  EXPECT_EQ(relayTimeText(dated), "2023-11-14 22:13:20");
}

} // namespace
