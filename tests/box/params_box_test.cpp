// The daemon's parameter file and web image in the simulated box: start-up
// loads the fixture's file, counts the boot, saves the whole table, and mounts
// the web image on "/romfs" through the simulated mount seam; a parameter
// change switches the board's outputs at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "box_harness.h"

namespace {

class ParamsBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
  }

  bool startAndWaitForBanner(const char *fixture) {
    BoxOptions options;
    options.fixture = fixture;
    EXPECT_TRUE(box->start(options)) << box->startOutput();
    if (!box->running())
      return false;
    bool up = box->waitForStderr(kBanner, kBannerMs).has_value();
    EXPECT_TRUE(up) << "no start banner within " << kBannerMs << " ms";
    return up;
  }

  std::string control(const std::vector<std::string> &words) { return box->control(words); }

  // The simulated board's output bits; nullopt when the answer is not one.
  std::optional<uint32_t> outputs() {
    std::string answer = control({"gpio-outputs"});
    if (answer.compare(0, 8, "outputs=") != 0)
      return std::nullopt;
    return static_cast<uint32_t>(strtoul(answer.c_str() + 8, nullptr, 16));
  }

  std::unique_ptr<Box> box = std::make_unique<Box>();
};

TEST_F(ParamsBox, StartCountsTheBootAndSavesTheWholeFile) {
  ASSERT_TRUE(startAndWaitForBanner("plain"));
  std::string file = readTextFile(box->root() + "/etc/params.dat");
  // The fixture's values stay, now in the saved layout (names right-aligned
  // to the longest saved name, 18 characters); the boot is counted.
  EXPECT_NE(file.find("\n            ip_addr = 192.0.2.10\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n            ip_dhcp = off\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n               life = 1\n"), std::string::npos) << file;
  // Product 340: mail, but neither Wi-Fi nor run-time values in the file.
  EXPECT_NE(file.find(" mailto_1 = "), std::string::npos);
  EXPECT_EQ(file.find(" wifi = "), std::string::npos);
  EXPECT_EQ(file.find(" sw_features = "), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((box->root() + "/etc/params.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ParamsBox, FeatureMaskDecidesWhatTheFileHolds) {
  struct Case {
    const char *fixture;
    std::vector<const char *> present, absent;
  } const cases[] = {
      {"wifi", {" btn_wps_pbc = "}, {" wifi = ", " kiv_sec_3 = ", " mailto_1 = "}},
      {"display", {" relay_ctrl = ", " kiv_sec_10 = ", " autoSync = "}, {" disp_sdc = ", " kiv_sec_11 = "}},
      {"twophy", {" disp_lnk = ", " kiv_poff_8 = "}, {" relay_on = ", " kiv_sec_9 = "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE(startAndWaitForBanner(c.fixture));
    std::string file = readTextFile(box->root() + "/etc/params.dat");
    for (const char *text : c.present)
      EXPECT_NE(file.find(text), std::string::npos) << text;
    for (const char *text : c.absent)
      EXPECT_EQ(file.find(text), std::string::npos) << text;
    box->stop();
    box = std::make_unique<Box>();
  }
}

TEST_F(ParamsBox, TheWebImageIsServedFromRomfsInTheDaemonsNamespaceOnly) {
  ASSERT_TRUE(startAndWaitForBanner("plain"));
  // The bind lives in the daemon's mount namespace: look through its root.
  // The services' start, after the banner, mounts it.
  std::string romfs = "/proc/" + std::to_string(box->daemonPid()) + "/root" + box->root() + "/romfs";
  ASSERT_TRUE(box->waitFor([&] { return !readTextFile(romfs + "/usb.ids").empty(); }, kBannerMs));
  EXPECT_EQ(readTextFile(romfs + "/usb.ids"), readTextFile(VYM_SOURCE_DIR "/content/usb.ids"));
  EXPECT_FALSE(readTextFile(romfs + "/templates/index.html").empty());
  EXPECT_EQ(readTextFile(box->root() + "/romfs/usb.ids"), "") << "not mounted in the host's namespace";
  // The image file stands for the loop device: the host's devices stay free.
  EXPECT_TRUE(loopsBackedBelow(box->root()).empty());
  ASSERT_TRUE(box->signalDaemon(SIGTERM));
  EXPECT_EQ(box->waitForExit(kStopMs), std::optional<int>(0));
}

// A changed parameter reaches the board in the same batch: the power of the
// last USB port, and the relay (output bit 29, driven inverted: relay on is
// output off).
TEST_F(ParamsBox, AParameterChangeSwitchesTheBoardOutput) {
  const struct {
    const char *fixture;
    const char *param;
    int bit;
  } cases[] = {
      {"twophy", "kiv_poff_8", 7},
      {"display", "relay_on", 29},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.param);
    ASSERT_TRUE(startAndWaitForBanner(c.fixture));
    uint32_t mask = 1u << c.bit;
    // The "GPio" task's set-up powers the ports in rounds and then sets the
    // relay; the bit is set once it is through (both parameters are off).
    ASSERT_TRUE(box->waitFor(
        [&] {
          std::optional<uint32_t> o = outputs();
          return o && (*o & mask);
        },
        kBannerMs))
        << control({"gpio-outputs"});
    EXPECT_EQ(control({"param-set", c.param, "on"}), "ok 0x81");
    EXPECT_EQ(outputs().value_or(mask) & mask, 0u) << "switched off when the parameter went on";
    EXPECT_EQ(control({"param", c.param}), std::string(c.param) + "=on");
    EXPECT_EQ(control({"param-set", c.param, "off"}), "ok 0x81");
    EXPECT_EQ(outputs().value_or(0) & mask, mask) << "switched back on";
    box->stop();
    box = std::make_unique<Box>();
  }
}

} // namespace
