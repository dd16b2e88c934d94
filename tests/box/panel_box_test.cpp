// The front panel in the simulated box: the reset button.
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "box_harness.h"

namespace {

// Generous bounds: the box tests run side by side, also under the sanitizers.
constexpr int kBannerMs = 30000;
constexpr int kStopMs = 15000;

const std::regex kBanner("#### vym Master running on (\\S+) ip:");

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
// factory settings.
TEST_F(PanelBox, TheResetButtonDeletesTheParametersAndEndsWithCodeTwo) {
  ASSERT_TRUE(box->start()) << box->startOutput();
  ASSERT_TRUE(box->waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
  ASSERT_TRUE(exists("/etc/params.dat"));
  ASSERT_EQ(box->control({"button", "0", "1"}), "ok");
  EXPECT_TRUE(box->waitForStderr(std::regex("GPio: reset button pressed"), kStopMs).has_value());
  std::optional<int> status = box->waitForExit(kStopMs);
  ASSERT_TRUE(status.has_value()) << "still running " << kStopMs << " ms after the press";
  EXPECT_EQ(*status, 2);
  EXPECT_FALSE(exists("/etc/params.dat"));
  // An orderly stop, not a crash.
  EXPECT_EQ(box->daemonStdout().find("Signal "), std::string::npos);
}

} // namespace
