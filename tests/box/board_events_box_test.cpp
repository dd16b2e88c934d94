// Device events as the simulated board sees them, read back from its request
// log and its state: the port LEDs and the port power of a product with LEDs
// per port, driven by the project's KIV client from the lan namespace, and
// the relay output switched by a device, the cable, the start and the power
// supplies.
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <vector>

#include "box_harness.h"

namespace {

// Generous bounds: the box tests run side by side, also under the sanitizers.
constexpr int kEventMs = 20000;
const char kBoxAddress[] = "192.0.2.10";

// The driver requests the daemon sends for LEDs and outputs.
constexpr unsigned long kLedPattern = 0x40140ACA;
constexpr unsigned long kOutputsOn = 0x40040AC2;
constexpr unsigned long kOutputsOff = 0x40040AC3;
constexpr unsigned long kPowerInputs = 0x80040AAE;

// One entry of the simulated board's request log.
struct GpioEntry {
  int64_t ms = 0; // CLOCK_MONOTONIC, as the board logs it
  unsigned long request = 0;
  std::vector<uint32_t> words;
};

int64_t monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The board's log from `since` on ("ms 0xREQUEST word ... =result" entries
// separated by ';'), failed requests left out.
std::vector<GpioEntry> gpioLogSince(Box &box, int64_t since) {
  std::vector<GpioEntry> out;
  std::string text = box.control({"gpio-log"});
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (item.find(" =0") == std::string::npos)
      continue;
    GpioEntry e;
    char *p = nullptr;
    e.ms = strtoll(item.c_str(), &p, 10);
    e.request = strtoul(p, &p, 16);
    while (*p == ' ' && p[1] != '=')
      e.words.push_back(static_cast<uint32_t>(strtoul(p, &p, 16)));
    if (e.ms >= since)
      out.push_back(e);
  }
  return out;
}

// Whether the log from `since` on holds the steps in this order (others may
// come between them).
using Step = std::function<bool(const GpioEntry &)>;
bool loggedInOrder(Box &box, int64_t since, const std::vector<Step> &steps) {
  size_t next = 0;
  for (const GpioEntry &e : gpioLogSince(box, since))
    if (next < steps.size() && steps[next](e))
      ++next;
  return next == steps.size();
}

Step ledPattern(uint32_t leds, uint32_t lit) {
  return [=](const GpioEntry &e) {
    return e.request == kLedPattern && e.words.size() >= 2 && e.words[0] == leds && e.words[1] == lit;
  };
}

Step output(uint32_t bit, bool on) {
  return [=](const GpioEntry &e) {
    return e.request == (on ? kOutputsOn : kOutputsOff) && !e.words.empty() && (e.words[0] & bit) != 0;
  };
}

uint32_t hexField(const std::string &text, const char *name) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(std::string(name) + "=0x([0-9a-f]+)"))
             ? static_cast<uint32_t>(strtoul(m[1].str().c_str(), nullptr, 16))
             : 0xffffffffu;
}

class BoardEvents : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure() && box.running())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }

  // Starts a box of the fixture with extra parameter lines; "" or what went
  // wrong.
  std::string start(const std::string &product, const std::vector<std::string> &params) {
    fixture = std::make_unique<FixtureCopy>(product);
    if (!fixture->addCertificatePair("board-box") || !fixture->addParams(params))
      return fixture->error();
    BoxOptions options;
    options.fixture = fixture->path();
    if (!box.start(options))
      return box.startOutput();
    if (!box.waitForStderr(kBanner, kBannerMs))
      return "no start banner";
    return "";
  }

  // The row and device number of the present device at bus 1, devpath; -1
  // when there is none.
  std::pair<int, int> device(const std::string &devpath) {
    std::smatch m;
    std::string t = box.control({"usb-table"});
    std::regex entry("row=(\\d+) state=(?:present|in use) bus=1 dev=(\\d+) devpath=" +
                     std::regex_replace(devpath, std::regex("\\."), "\\.") + " ");
    if (!std::regex_search(t, m, entry))
      return {-1, -1};
    return {atoi(m[1].str().c_str()), atoi(m[2].str().c_str())};
  }

  // Runs a script of the KIV client in the lan namespace.
  CommandResult kiv(const std::string &script) {
    std::string file = fixture->path() + "/case.kiv";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr)
      return {};
    fputs(script.c_str(), f);
    fclose(f);
    return runCommand({"ip", "netns", "exec", box.lanNamespace(), VYM_KIV, "--host", kBoxAddress, "--timeout",
                       "3000", "script", file},
                      60);
  }

  std::unique_ptr<FixtureCopy> fixture;
  Box box;
};

// Port 3 of the 4-port product with the card reader (LEDs per port): a plug
// lights its first LED; a client's connect the second; the end of the use,
// by the client's release or by its hanging up, shows the first LED again and
// powers the port off for kiv_poffdura_3 (2 s), after which the device comes
// back with a new number; an unplug puts the LEDs out.
TEST_F(BoardEvents, PortLedsAndPowerFollowPlugConnectReleaseAndHangUp) {
  ASSERT_EQ(start("cardreader", {"kiv_poffdura_3 = 20"}), "");
  const uint32_t first = 0x100u << 2, second = 0x10000u << 2, both = first | second, power = 1u << 2;
  auto lit = [&] { return hexField(box.control({"gpio-leds"}), "lit") & both; };
  ASSERT_EQ(box.control({"plug", "loopback", "1", "1.3", "PORT-3"}).compare(0, 3, "ok "), 0);
  ASSERT_TRUE(box.waitFor([&] { return device("1.3").first >= 0; }, kEventMs)) << box.control({"usb-table"});
  EXPECT_TRUE(box.waitFor([&] { return lit() == first; }, kEventMs)) << box.control({"gpio-leds"});

  struct Ending {
    const char *name;
    const char *script; // {r}: the device's row
  };
  const Ending endings[] = {
      {"release", "release {r} 3\nexpect code=0x1006 status=0 error=0\n"},
      {"hang up", "hangup\n"},
  };
  for (const Ending &end : endings) {
    SCOPED_TRACE(end.name);
    std::pair<int, int> before = device("1.3");
    ASSERT_GE(before.first, 0) << box.control({"usb-table"});
    int64_t since = monotonicMs();
    std::string script =
        "connect {r} 3 alice\nexpect status=0\nstatus {r} 3\nexpect word=1\n" + std::string(end.script);
    script = std::regex_replace(script, std::regex("\\{r\\}"), std::to_string(before.first));
    CommandResult r = kiv(script);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(box.waitFor(
        [&] {
          return loggedInOrder(
              box, since,
              {ledPattern(both, second), ledPattern(both, first), output(power, false), output(power, true)});
        },
        kEventMs))
        << box.control({"gpio-log"});
    EXPECT_TRUE(box.waitFor([&] { return box.control({"port-power"}) == "off=none"; }, kEventMs))
        << box.control({"port-power"});
    EXPECT_TRUE(box.waitFor(
        [&] {
          std::pair<int, int> now = device("1.3");
          return now.second > 0 && now.second != before.second;
        },
        kEventMs))
        << box.control({"usb-table"});
    EXPECT_TRUE(box.waitFor([&] { return lit() == first; }, kEventMs)) << box.control({"gpio-leds"});
  }

  int64_t since = monotonicMs();
  ASSERT_EQ(box.control({"unplug", "1", "1.3"}), "ok");
  EXPECT_TRUE(
      box.waitFor([&] { return loggedInOrder(box, since, {ledPattern(both, 0)}) && lit() == 0; }, kEventMs))
      << box.control({"gpio-leds"});
}

// The relay of the display product in "stat" mode, closing on a device's
// plug (any port) and on the loss of the network link, opening on the
// opposite events. It is active-low: closed is output bit 29 off.
TEST_F(BoardEvents, TheRelayFollowsADeviceAndTheCable) {
  ASSERT_EQ(start("display", {"relay_ctrl = stat", "relay_stat_ucon = any", "relay_stat_net = netoff"}), "");
  const uint32_t relay = 1u << 29;
  auto closed = [&] { return (hexField(box.control({"gpio-outputs"}), "outputs") & relay) == 0; };
  // The link that comes up at the start opens it.
  EXPECT_TRUE(box.waitFor([&] { return !closed(); }, kEventMs)) << box.control({"gpio-outputs"});

  struct Change {
    const char *what;
    std::vector<std::string> command;
    bool closes;
  };
  // Bus 3 is the board's port 2.
  const Change changes[] = {
      {"plug", {"plug", "loopback", "3", "1", "RELAY-1"}, true},
      {"unplug", {"unplug", "3", "1"}, false},
      {"cable pulled", {"phy-link", "4", "down"}, true},
      {"cable back", {"phy-link", "4", "carrier"}, false},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    int64_t since = monotonicMs();
    std::string answer = box.control(c.command);
    ASSERT_EQ(answer.compare(0, 2, "ok"), 0) << answer;
    EXPECT_TRUE(box.waitFor(
        [&] { return loggedInOrder(box, since, {output(relay, !c.closes)}) && closed() == c.closes; },
        kEventMs))
        << box.control({"gpio-outputs"}) << "\n"
        << box.control({"gpio-log"});
  }
}

// The relay of the display product in event mode, closing on the start
// ("warm") and on the loss of either power supply: each event the daemon
// hands the relay is listed in `relay_eves` (the supervisor reads the power
// inputs once a second).
TEST_F(BoardEvents, TheRelayClosesOnTheStartAndOnALostSupply) {
  ASSERT_EQ(start("display", {"relay_ctrl = eve", "relay_eve_start = warm", "relay_eve_1pwr = pwroff",
                              "relay_eve_2pwr = pwroff"}),
            "");
  const uint32_t relay = 1u << 29;
  auto closed = [&] { return (hexField(box.control({"gpio-outputs"}), "outputs") & relay) == 0; };
  auto events = [&] { return box.control({"param", "relay_eves"}); };
  EXPECT_TRUE(box.waitFor([&] { return events() == "relay_eves=1"; }, kEventMs)) << events();
  EXPECT_TRUE(closed()) << box.control({"gpio-outputs"});
  // A change counts against the inputs the supervisor last read: none before
  // its first round. The status display reads them too, but in the rounds
  // after the supervisor's first, so any read logged will do.
  ASSERT_TRUE(box.waitFor(
      [&] { return loggedInOrder(box, 0, {[](const GpioEntry &e) { return e.request == kPowerInputs; }}); },
      kEventMs))
      << box.control({"gpio-log"});

  struct Change {
    const char *what;
    const char *inputs; // bit 0 supply 1 present, bit 1 supply 2
    const char *events;
  };
  const Change changes[] = {
      {"supply 1 lost", "2", "relay_eves=65"},
      {"supply 2 lost too", "0", "relay_eves=193"},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(box.control({"gpio-inputs", c.inputs}).compare(0, 7, "inputs="), 0);
    EXPECT_TRUE(box.waitFor([&] { return events() == c.events; }, kEventMs)) << events();
    EXPECT_TRUE(closed()) << box.control({"gpio-outputs"});
  }
}

} // namespace
