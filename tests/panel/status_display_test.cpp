// The display on the simulated board of hardware project 278: codes taking
// turns with the idle text, the code list parameter, the lock of a restart,
// the blink settings and dots of the record, and the boards without display.
#include "vevevadezi/vym/panel/status_display.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/gpio_driver.h"

using namespace vym;
using panel::StatusDisplay;

namespace {

class StatusDisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    params = params::ParamTable::build();
    params::setParamTable(params.get());
    params::installParamSettingsSource();
    config::productInfo().gpio_hw_project = 278;
    gpio.setPowerInputs(0x3);
    platform::setGpioDriver(&gpio);
    board::gpioDevice().resetForTesting();
    board::gpioDevice().open();
    panel::statusDisplay().resetForTesting();
  }
  void TearDown() override {
    board::gpioDevice().close();
    board::gpioDevice().resetForTesting();
    platform::setGpioDriver(nullptr);
    config::setSettingsSource(nullptr);
    params::setParamTable(nullptr);
    config::productInfo().gpio_hw_project = 0;
    panel::statusDisplay().resetForTesting();
  }
  std::string param(const char *name) { return config::settings().text(name); }
  // The display after each of n updates.
  std::vector<std::string> updates(int n) {
    std::vector<std::string> shown;
    for (int i = 0; i < n; ++i) {
      panel::statusDisplay().update();
      shown.push_back(gpio.displayText());
    }
    return shown;
  }

  std::unique_ptr<params::ParamTable> params;
  sim::SimGpio gpio;
};

TEST_F(StatusDisplayTest, CodesTakeTurnsWithTheIdleText) {
  StatusDisplay &d = panel::statusDisplay();
  EXPECT_EQ(d.show('E', '5', StatusDisplay::kAdd | StatusDisplay::kBlinkSlow), 1);
  gpio.setPowerInputs(0x2); // supply 1 off: E1 with dot 1
  std::vector<std::string> expected = {"E.5", "E.1", "D.S", "E.5", "E.1"};
  // The first update queues E1 behind E5 (slot order) and shows E5.
  EXPECT_EQ(updates(5), expected);
  EXPECT_EQ(param("disp_erVals"), "E5, E1");
  EXPECT_EQ(d.state(), StatusDisplay::kSupply1Failed);
  // The supply is back: E1 leaves the list and the parameter at once.
  gpio.setPowerInputs(0x3);
  expected = {"DS", "E5", "DS"};
  EXPECT_EQ(updates(3), expected);
  EXPECT_EQ(param("disp_erVals"), "E5");
  EXPECT_EQ(d.show('E', '5', StatusDisplay::kRemove), 1);
  EXPECT_EQ(param("disp_erVals"), "");
  // Removing a code that is not queued changes nothing.
  EXPECT_EQ(d.show('E', '3', StatusDisplay::kRemove), 0);
  EXPECT_EQ(param("disp_erVals"), "");
}

TEST_F(StatusDisplayTest, UpdatingAQueuedCodeKeepsOneEntryAndTheListAnswers) {
  StatusDisplay &d = panel::statusDisplay();
  EXPECT_EQ(d.show('E', '2', StatusDisplay::kAdd), 1);
  EXPECT_EQ(d.show('E', '2', StatusDisplay::kAdd | StatusDisplay::kBlinkFast), 1);
  EXPECT_EQ(param("disp_erVals"), "E2");
  for (char c = '3'; c < '3' + StatusDisplay::kEntries - 1; ++c)
    EXPECT_EQ(d.show('X', c, StatusDisplay::kAdd), 1) << c;
  EXPECT_EQ(d.show('Y', 'Y', StatusDisplay::kAdd), 0); // no free slot
  EXPECT_EQ(param("disp_erVals"), "E2, X3, X4, X5, X6, X7, X8, X9");
}

TEST_F(StatusDisplayTest, ARestartLocksTheDisplay) {
  StatusDisplay &d = panel::statusDisplay();
  d.show('E', '5', StatusDisplay::kAdd);
  EXPECT_EQ(d.show('R', 'S', StatusDisplay::kLock | StatusDisplay::kBlinkFast), 1);
  EXPECT_EQ(gpio.displayText(), "RS");
  gpio.setPowerInputs(0x0);
  updates(3);
  EXPECT_EQ(d.show('E', '4', StatusDisplay::kAdd), 1);
  EXPECT_EQ(gpio.displayText(), "RS");
  // The supplies are still watched and the codes still queued, unseen.
  EXPECT_EQ(d.state(),
            StatusDisplay::kLocked | StatusDisplay::kSupply1Failed | StatusDisplay::kSupply2Failed);
  EXPECT_EQ(param("disp_erVals"), "E5, E1, E4");
  // Another locking caller still reaches it (with the dots of the supplies).
  EXPECT_EQ(d.show('D', 'L', StatusDisplay::kLock), 1);
  EXPECT_EQ(gpio.displayText(), "D.L.");
}

// A download's lock: while it holds the display, the supplies are still
// read (a failure is tracked and queued as E1) and codes still queue; once a
// failed download releases it, the idle text and the queued codes come back.
// Only the code that took the lock releases it: a restart's lock stays.
TEST_F(StatusDisplayTest, ADownloadsLockIsReleasedAndNothingIsLostMeanwhile) {
  StatusDisplay &d = panel::statusDisplay();
  EXPECT_EQ(d.show('D', 'L', StatusDisplay::kLock | StatusDisplay::kBlinkSlow), 1);
  gpio.setPowerInputs(0x2); // supply 1 off while locked
  updates(2);
  EXPECT_EQ(gpio.displayText(), "DL");
  EXPECT_EQ(d.state(), StatusDisplay::kLocked | StatusDisplay::kSupply1Failed);
  EXPECT_EQ(d.show('E', '3', StatusDisplay::kAdd), 1);
  EXPECT_EQ(param("disp_erVals"), "E1, E3");
  EXPECT_EQ(d.release('R', 'S'), 0) << "only the lock's holder releases it";
  EXPECT_EQ(d.release('D', 'L'), 1);
  EXPECT_EQ(d.state(), StatusDisplay::kSupply1Failed);
  EXPECT_EQ(gpio.displayText(), "D.S");
  std::vector<std::string> expected = {"E.1", "E.3", "D.S"};
  EXPECT_EQ(updates(3), expected);
  // A restart's lock is never released.
  EXPECT_EQ(d.show('R', 'S', StatusDisplay::kLock), 1);
  EXPECT_EQ(d.release('D', 'L'), 0);
  EXPECT_EQ(gpio.displayText(), "R.S");
}

TEST_F(StatusDisplayTest, RecordCarriesDotsAndBlinkSetting) {
  struct Case {
    bool dot1, dot2;
    unsigned flags;
    uint32_t words[5];
  } cases[] = {
      {false, false, 0, {0x45003500u, 0, 0, 0, 0}},
      {true, false, StatusDisplay::kBlinkSlow, {0x4500352Eu, 11, 15, 1, 200}},
      {false, true, StatusDisplay::kBlinkFast, {0x452E3500u, 28, 31, 1, 50}},
      {true, true, StatusDisplay::kBlinkSlow | StatusDisplay::kBlinkFast, {0x452E352Eu, 28, 31, 1, 50}},
  };
  for (const Case &c : cases) {
    platform::DisplayRecord r = StatusDisplay::record('E', '5', c.dot1, c.dot2, c.flags);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(r.words[i], c.words[i]) << "flags " << c.flags << " word " << i;
  }
}

TEST_F(StatusDisplayTest, OtherBoardsShowNothingAndQueueNothing) {
  config::productInfo().gpio_hw_project = 340;
  size_t before = gpio.requests().size();
  EXPECT_EQ(panel::statusDisplay().show('E', '5', StatusDisplay::kAdd), 1);
  EXPECT_EQ(panel::statusDisplay().sweepStep(0), 1);
  EXPECT_EQ(gpio.requests().size(), before);
  EXPECT_EQ(param("disp_erVals"), "");
}

TEST_F(StatusDisplayTest, ARefusedRecordReportsFailure) {
  gpio.failRequest(platform::GpioRequest::Display, 1);
  EXPECT_EQ(panel::statusDisplay().show('E', '5', StatusDisplay::kAdd), 0);
  EXPECT_EQ(param("disp_erVals"), "E5"); // the entry is queued all the same
}

} // namespace
