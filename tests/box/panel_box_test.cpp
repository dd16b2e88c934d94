// The front panel in the simulated box: the reset button, the status display
// and the power inputs as the display and the start page show them.
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

#include "box_harness.h"
#include "lan_host.h"

namespace {

// Generous bounds: the box tests run side by side, also under the sanitizers.

class PanelBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
  }
  bool exists(const std::string &file) {
    struct stat st;
    return stat((box->root() + file).c_str(), &st) == 0;
  }

  std::unique_ptr<Box> box = std::make_unique<Box>();
};

// A press of the reset button deletes the parameter file and ends the daemon
// in order with exit code 2, which makes the start script come up with the
// factory settings; the boards of hardware project 278 keep code 0. A release
// and a press in one read ("01") is a press: the press wins.
TEST_F(PanelBox, TheResetButtonDeletesTheParametersAndEndsTheDaemon) {
  struct Case {
    const char *fixture;
    const char *reports; // what one read of the button gives
    int exitCode;
  } cases[] = {{"plain", "1", 2}, {"display", "1", 0}, {"plain", "01", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.reports);
    BoxOptions options;
    options.fixture = c.fixture;
    ASSERT_TRUE(box->start(options)) << box->startOutput();
    ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(exists("/etc/params.dat"));
    ASSERT_EQ(box->control({"button", "0", c.reports}), "ok");
    EXPECT_TRUE(box->waitForStderr(std::regex("GPio: reset button pressed"), kStopMs).has_value());
    std::optional<int> status = box->waitForExit(kStopMs);
    ASSERT_TRUE(status.has_value()) << "still running " << kStopMs << " ms after the press";
    EXPECT_EQ(*status, c.exitCode);
    EXPECT_FALSE(exists("/etc/params.dat"));
    // An orderly stop, not a crash.
    EXPECT_EQ(box->daemonStdout().find("Signal "), std::string::npos);
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
    box = std::make_unique<Box>();
  }
}

// A failed power supply: E1 with the dot of supply 1 takes turns with the
// idle text, and the code list names it; back on, E1 goes.
TEST_F(PanelBox, AFailedSupplyShowsE1InTurnWithTheIdleText) {
  // Product 353 has the display feature; on the display's board here.
  FixtureCopy fixture("twophy");
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "gpio_hw_project", "gpio_hw_project=278"))
      << fixture.error();
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box->start(options)) << box->startOutput();
  ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  ASSERT_EQ(box->control({"gpio-inputs", "2"}), "inputs=0x00000002");
  std::string idle = box->control({"param", "disp_def"});
  ASSERT_EQ(idle.compare(0, 9, "disp_def="), 0) << idle;
  std::string idleShown = "display=" + idle.substr(9, 1) + "." + idle.substr(10, 1);
  bool codeSeen = false, idleSeen = false;
  EXPECT_TRUE(box->waitFor(
      [&] {
        std::string shown = box->control({"gpio-display"});
        codeSeen = codeSeen || shown == "display=E.1";
        idleSeen = idleSeen || (codeSeen && shown == idleShown);
        return codeSeen && idleSeen;
      },
      kStopMs))
      << "E1 seen: " << codeSeen << ", idle text seen after it: " << idleSeen;
  EXPECT_EQ(box->control({"param", "disp_erVals"}), "disp_erVals=E1");
  ASSERT_EQ(box->control({"gpio-inputs", "3"}), "inputs=0x00000003");
  EXPECT_TRUE(box->waitFor(
      [&] {
        return box->control({"param", "disp_erVals"}) == "disp_erVals=";
      },
      kStopMs));
}

// The start page as "lan" sees it.
std::string startPage(Box &box) {
  return runCommand(lanArgv(box, {"curl", "-sS", "--max-time", "10", kBoxUrl + "/start.html"}), 20).output;
}

// The start page's power dots, "<left> <right>", or what the page holds when
// it shows none. The row of two dots that comes last: a network link row may
// come before it.
std::string powerDots(Box &box) {
  std::string page = startPage(box);
  const std::regex pair("<span class=\"dot (\\w+)\"></span> <span class=\"dot (\\w+)\"></span></td>");
  std::string dots;
  for (std::sregex_iterator it(page.begin(), page.end(), pair), end; it != end; ++it)
    dots = (*it)[1].str() + " " + (*it)[2].str();
  return dots.empty() ? page : dots;
}

// Red is a lost supply on every product: on the relay product the page reads
// the driver's inputs (bit set: supply present), elsewhere the supplies the
// status display last saw failed. The left dot is supply 1 on the relay
// product and supply 2 on the others.
TEST_F(PanelBox, TheStartPageShowsALostSupplyRed) {
  struct Step {
    const char *inputs; // bit 0 supply 1 present, bit 1 supply 2
    const char *relayDots, *otherDots;
  } steps[] = {{"3", "green green", "green green"},
               {"1", "green red", "red green"},
               {"2", "red green", "green red"},
               {"0", "red red", "red red"}};
  for (const char *fixture : {"display", "plain"}) {
    SCOPED_TRACE(fixture);
    bool relay = std::string(fixture) == "display";
    BoxOptions options;
    options.fixture = fixture;
    ASSERT_TRUE(box->start(options)) << box->startOutput();
    ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box->waitForListening(80, kBannerMs)) << "no web server";
    for (const Step &step : steps) {
      SCOPED_TRACE(std::string("inputs ") + step.inputs);
      ASSERT_EQ(box->control({"gpio-inputs", step.inputs}).compare(0, 7, "inputs="), 0);
      std::string expected = relay ? step.relayDots : step.otherDots, shown;
      EXPECT_TRUE(box->waitFor(
          [&] {
            shown = powerDots(*box);
            return shown == expected;
          },
          kStopMs))
          << "expected " << expected << ", shown " << shown;
      if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS"))
        browseStepsInLan(*box, std::string("dots-") + fixture + "-" + step.inputs, 1024,
                         "{\"go\": \"" + kBoxUrl + "/start.html\"}, {\"shot\": \"" + dir + "/panel-dots-" +
                             fixture + "-" + step.inputs + ".png\"}");
    }
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
    box = std::make_unique<Box>();
  }
}

// Every dot of the start page in order, "green green ...", or the page when
// it shows none.
std::string allDots(Box &box) {
  std::string page = startPage(box);
  const std::regex dot("<span class=\"dot (\\w+)\"></span>");
  std::string dots;
  for (std::sregex_iterator it(page.begin(), page.end(), dot), end; it != end; ++it)
    dots += (dots.empty() ? "" : " ") + (*it)[1].str();
  return dots.empty() ? page : dots;
}

// A network link dot for each Ethernet connector, ahead of the two power
// dots: none on the product that is always on Wi-Fi, one on a product with
// one connector (no second dot that could never turn green), two on the
// product with two. The cable is plugged and both supplies are present.
TEST_F(PanelBox, TheStartPageShowsALinkDotForEachConnector) {
  struct Case {
    const char *fixture, *dots;
  } cases[] = {
      {"plain", "green green green"}, {"twophy", "green green green green"}, {"wifi", "green green"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    BoxOptions options;
    options.fixture = c.fixture;
    ASSERT_TRUE(box->start(options)) << box->startOutput();
    ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    ASSERT_TRUE(box->waitForListening(80, kBannerMs)) << "no web server";
    std::string shown;
    EXPECT_TRUE(box->waitFor(
        [&] {
          shown = allDots(*box);
          return shown == c.dots;
        },
        kStopMs))
        << "expected " << c.dots << ", shown " << shown;
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
    box = std::make_unique<Box>();
  }
}

// Signal 57 on a single-LED board: the LED blinks on, off, ... for at least 4
// steps (the address sequence never has five alternating steps).
TEST_F(PanelBox, SignalFiftySevenRunsTheLedTest) {
  FixtureCopy fixture("plain");
  ASSERT_TRUE(fixture.setKey("conf.d/product_params", "gpio_hw_project", "gpio_hw_project=209"))
      << fixture.error();
  BoxOptions options;
  options.fixture = fixture.path();
  ASSERT_TRUE(box->start(options)) << box->startOutput();
  ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  const std::string on = "0x40040aa3 0x07000000 =0", off = "0x40040aa3 0x03000000 =0";
  // The Blinker runs once the LED has had its steps.
  ASSERT_TRUE(
      box->waitFor([&] { return box->control({"gpio-log"}).find(on) != std::string::npos; }, kStopMs));
  ASSERT_TRUE(box->signalDaemon(57));
  ASSERT_TRUE(
      box->waitForStderr(std::regex("testSigHandler\\(57\\) <[^>]*> shutdowns:0"), kStopMs).has_value());
  // The single LED's words in order, as 1 and 0.
  auto steps = [&] {
    std::string log = box->control({"gpio-log"}), bits;
    for (size_t at = log.find("0x40040aa3 "); at != std::string::npos; at = log.find("0x40040aa3 ", at + 1))
      bits += log.compare(at, on.size(), on) == 0 ? '1' : log.compare(at, off.size(), off) == 0 ? '0' : '?';
    return bits;
  };
  EXPECT_TRUE(box->waitFor([&] { return steps().find("10101") != std::string::npos; }, kStopMs)) << steps();
  EXPECT_TRUE(box->running());
}

} // namespace
