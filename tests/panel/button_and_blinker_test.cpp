// The reports of one button read, and the single LED's steps.
#include <atomic>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/fake_settings.h"
#include "vevevadezi/vym/panel/blinker_task.h"
#include "vevevadezi/vym/panel/gpio_task.h"

using namespace vym::panel;

namespace {

TEST(ButtonReports, CountsPressesAndReleasesUpToTheEndOfTheRead) {
  struct Case {
    std::string data; // what the read returned
    ssize_t n;        // the read's result
    int walked, releases, presses;
  } cases[] = {
      {"01", 2, 2, 1, 1},
      {"0", 1, 1, 1, 0},
      {"1x0", 3, 3, 1, 1}, // other bytes are walked but not counted
      {std::string("10\0"
                   "11",
                   5),
       5, 2, 1, 1},                                   // the walk ends at a NUL
      {std::string(32, '1') + "0000", 32, 32, 0, 32}, // a full read: not past its end
      {"11", -1, 0, 0, 0},                            // a read error walks nothing
      {"", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    ButtonReports r = countButtonReports(c.data.data(), c.n);
    EXPECT_EQ(r.walked, c.walked) << c.data;
    EXPECT_EQ(r.releases, c.releases) << c.data;
    EXPECT_EQ(r.presses, c.presses) << c.data;
  }
}

std::atomic<int> releaseRuns{0};

// A release starts the release action once per read; a read without one
// does not.
TEST(ButtonRelease, RunsTheReleaseActionOncePerReadThatHoldsARelease) {
  releaseRuns.store(0);
  setButtonReleaseAction([] { ++releaseRuns; });
  struct Case {
    const char *data;
    int runs;
  } cases[] = {{"0", 1}, {"000", 1}, {"x", 0}, {"", 0}};
  GpioTask task;
  for (const Case &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.data, strlen(c.data)), static_cast<ssize_t>(strlen(c.data)));
    close(fds[1]);
    releaseRuns.store(0);
    task.onButton(fds[0]);
    close(fds[0]);
    EXPECT_EQ(releaseRuns.load(), c.runs) << c.data;
  }
  setButtonReleaseAction(nullptr);
}

TEST(Blinker, TheLedTestRunsItsSequenceThenTheStateComesBack) {
  blinkTest.store(0);
  BlinkerTask blinker(nullptr);
  std::vector<int> steps;
  for (int i = 0; i < 6; ++i)
    steps.push_back(blinker.nextElement());
  // No address value: 0,0,0,1,0,1,0,1.
  EXPECT_EQ(steps, (std::vector<int>{0, 0, 0, 1, 0, 1}));
  requestLedTest();
  steps.clear();
  for (int i = 0; i < 4; ++i)
    steps.push_back(blinker.nextElement());
  EXPECT_EQ(steps, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(blinkTest.load(), 0);
}

std::atomic<bool> deviceInUse{false};

// The state the LED tells, by its sequence over 16 steps (two full turns of
// the longest): a device in use is steady on; a proper address and none (or
// a link-local one) blink differently, so that the two can be told apart.
TEST(Blinker, EachStateHasASequenceOfItsOwn) {
  blinkTest.store(0);
  setUsbInUseSource([] { return deviceInUse.load(); });
  const std::string ok = "0001010001010001", missing = "0001010100010101", inUse = "1111111111111111";
  struct Case {
    const char *address;
    bool used;
    std::string steps;
  } cases[] = {
      {"192.0.2.10", false, ok},       {"", false, missing},        {"0.0.0.0", false, missing},
      {"169.254.7.9", false, missing}, {"192.0.2.10", true, inUse}, {"169.254.7.9", true, inUse},
  };
  for (const Case &c : cases) {
    FakeSettings settings({{"ip_addr", c.address}});
    deviceInUse.store(c.used);
    BlinkerTask blinker(nullptr);
    std::string steps;
    for (int i = 0; i < 16; ++i)
      steps += static_cast<char>('0' + blinker.nextElement());
    EXPECT_EQ(steps, c.steps) << c.address << (c.used ? ", in use" : "");
  }
  // A change is taken at the next evaluation, its sequence from the start.
  FakeSettings settings({{"ip_addr", "192.0.2.10"}});
  deviceInUse.store(false);
  BlinkerTask blinker(nullptr);
  std::string steps;
  for (int i = 0; i < 5; ++i)
    steps += static_cast<char>('0' + blinker.nextElement());
  settings.set("ip_addr", "169.254.7.9");
  for (int i = 0; i < 13; ++i)
    steps += static_cast<char>('0' + blinker.nextElement());
  EXPECT_EQ(steps, "00010" + std::string("0001010100010"));
  setUsbInUseSource(nullptr);
}

} // namespace
