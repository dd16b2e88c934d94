// The "WLan" task and the WPS requests against a scripted control interface
// that emits the real supplicant's event lines: the link message to "Bootp",
// the Wi-Fi LED, the WPS switch saved off, WPS runs in push-button and PIN
// mode, the credential event, the scan results; and the network writer's
// refusals.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdio.h>
#include <string>
#include <vector>

#include "support/fake_supplicant.h"
#include "support/task_test_support.h"
#include "support/temp_root.h"
#include "vevevadezi/sim/sim_gpio.h"
#include "vevevadezi/sim/sim_wext.h"
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wps.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/gpio_driver.h"
#include "vevevadezi/vym/platform/wext.h"

using namespace vym;
using namespace vym::netsvc;

namespace {

std::string readTextFile(const std::string &path) {
  std::string text;
  if (FILE *f = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    fclose(f);
  }
  return text;
}

const std::vector<uint32_t> kLedOff = {8, 0, 0, 0, 0};
const std::vector<uint32_t> kLedConnected = {8, 8, 0, 0, 0};
const std::vector<uint32_t> kLedAdHoc = {8, 0xCC, 255, 1, 0};
const std::vector<uint32_t> kLedWps = {8, 0xAA, 255, 1, 0};

class WlanEvents : public ::testing::Test {
protected:
  void SetUp() override {
    table = params::ParamTable::build();
    table->setCommitHandler(params::commitChanges);
    params::setParamTable(table.get());
    config::setSettingsSource(&source);
    platform::setGpioDriver(&gpio);
    board::gpioDevice().resetForTesting();
    ASSERT_EQ(board::gpioDevice().open(), 1);
    root.makeDir("/etc");
    set("wifi_mode", "infra");
    set("ip_addr", "192.0.2.10");
    setWpsInProgress(false);
  }
  void TearDown() override {
    EXPECT_TRUE(stopAllTasks());
    sim::simWext().clearRecord();
    platform::setWextPort(nullptr);
    board::gpioDevice().resetForTesting();
    platform::setGpioDriver(nullptr);
    config::setSettingsSource(nullptr);
    params::setParamTable(nullptr);
  }
  void set(const char *name, const char *value) { ASSERT_GT(table->find(name)->store(value, -1), 0) << name; }
  std::string param(const char *name) { return table->find(name)->fileText(); }
  // The last Wi-Fi LED pattern shown.
  std::vector<uint32_t> lastLed() {
    std::vector<uint32_t> last;
    for (const sim::SimGpio::Request &r : gpio.requests())
      if (!r.words.empty() && r.words[0] == 8)
        last = r.words;
    return last;
  }
  bool waitLed(const std::vector<uint32_t> &pattern) {
    for (int i = 0; i < 500; ++i) {
      if (lastLed() == pattern)
        return true;
      usleep(10000);
    }
    return false;
  }

  TempRoot root;
  std::unique_ptr<params::ParamTable> table;
  params::ParamSettingsSource source;
  sim::SimGpio gpio;
};

TEST_F(WlanEvents, EventsDriveTheLinkTheLedAndTheWpsSwitch) {
  FakeSupplicant supplicant;
  ASSERT_TRUE(supplicant.bound());
  auto bootp = std::make_shared<TaskProbe>();
  startServingTask("Bootp", bootp);
  ASSERT_TRUE(startWlanTask(true));
  ASSERT_TRUE(supplicant.waitAttached());
  // The credential is asked for as an event, right after ATTACH.
  auto asked = [&] {
    std::vector<std::string> sent = supplicant.requests();
    return std::find(sent.begin(), sent.end(), "SET wps_cred_processing 2") != sent.end();
  };
  for (int i = 0; i < 500 && !asked(); ++i)
    usleep(10000);
  EXPECT_TRUE(asked());

  // Connected in infrastructure mode: the link message, the LED steady, the
  // WPS switch off and saved.
  set("btn_wps_pbc", "on");
  ASSERT_TRUE(
      supplicant.emit("<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed [id=0 id_str=]"));
  EXPECT_TRUE(bootp->waitFor([&] {
    return std::count(bootp->handled.begin(), bootp->handled.end(), runtime::MsgLinkConnected) == 1;
  }));
  EXPECT_TRUE(waitLed(kLedConnected));
  auto saved = [&] {
    return readTextFile(root.host("/etc/params.dat")).find("btn_wps_pbc = off") != std::string::npos;
  };
  for (int i = 0; i < 500 && !saved(); ++i)
    usleep(10000);
  EXPECT_TRUE(saved());
  EXPECT_EQ(param("btn_wps_pbc"), "off");

  ASSERT_TRUE(supplicant.emit("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3"));
  EXPECT_TRUE(waitLed(kLedOff));
  // Ad-hoc without a WPS run: the ad-hoc pattern.
  set("wifi_mode", "adhoc");
  ASSERT_TRUE(supplicant.emit("<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed"));
  EXPECT_TRUE(waitLed(kLedAdHoc));

  // A WPS run: nothing with the switch off; with it on the scan mode and the
  // push-button request, the LED of a run, the flag; the time-out ends it.
  supplicant.clearRequests();
  EXPECT_FALSE(requestWps(1, 0));
  EXPECT_TRUE(supplicant.requests().empty());
  set("btn_wps_pbc", "on");
  EXPECT_TRUE(requestWps(1, 0));
  EXPECT_EQ(supplicant.requests(), (std::vector<std::string>{"AP_SCAN 1", "WPS_PBC"}));
  EXPECT_EQ(lastLed(), kLedWps);
  EXPECT_TRUE(wpsInProgress());
  ASSERT_TRUE(supplicant.emit("<3>WPS-TIMEOUT Requested operation timed out"));
  EXPECT_TRUE(waitLed(kLedOff));
  EXPECT_FALSE(wpsInProgress());

  // The credential of a run goes into the parameters.
  ASSERT_TRUE(supplicant.emit("<3>WPS-CRED-RECEIVED 100e002a10450004686f6d6510030002002010"
                              "0f0002000810270008313233343536373810200006020000000001"));
  // The task stores the credential's parameters one by one: wait for the
  // last of them before reading any.
  for (int i = 0; i < 500 && param("wifi_psk") != "12345678"; ++i)
    usleep(10000);
  EXPECT_EQ(param("wifi_name"), "home");
  EXPECT_EQ(param("wifi_encrypt"), "AESTKIP2");
  EXPECT_EQ(param("wifi_psk"), "12345678");

  // Scan results: one "BSS n" per access point up to the empty reply.
  supplicant.script("BSS 0",
                    "bssid=02:00:00:00:01:00\nfreq=2437\nlevel=-40\nie=0000\nflags=[ESS]\nssid=home\n");
  supplicant.script("BSS 1",
                    "bssid=02:00:00:00:02:00\nfreq=2484\nlevel=-70\nflags=[WPA2-PSK-CCMP]\nssid=far\n");
  supplicant.script("BSS 2", "");
  ASSERT_TRUE(supplicant.emit("<3>CTRL-EVENT-SCAN-RESULTS "));
  size_t count = 0;
  for (int i = 0; i < 500 && count < 2; ++i) {
    lockScanResults(true);
    count = scanResults().size();
    lockScanResults(false);
    usleep(10000);
  }
  lockScanResults(true);
  ASSERT_EQ(scanResults().size(), 2u);
  EXPECT_EQ(scanResults()[0].channel, 6);
  EXPECT_EQ(scanResults()[1].ssid, "far");
  EXPECT_EQ(scanResults()[1].channel, 14);
  lockScanResults(false);
}

// A PIN request is answered with the PIN itself: only that reply starts a
// run.
TEST_F(WlanEvents, APinRunCountsWhenTheSupplicantEchoesThePin) {
  FakeSupplicant supplicant;
  set("btn_wps_pbc", "on");
  supplicant.script("WPS_PIN", "01234565\n");
  EXPECT_TRUE(requestWps(2, 1234565));
  EXPECT_EQ(supplicant.requests().back(), "WPS_PIN any 01234565");
  EXPECT_TRUE(wpsInProgress());
  setWpsInProgress(false);
  supplicant.script("WPS_PIN", "OK\n");
  EXPECT_FALSE(requestWps(2, 1234565));
  supplicant.script("WPS_PIN", "FAIL\n");
  EXPECT_FALSE(requestWps(2, 1234565));
  EXPECT_FALSE(wpsInProgress());
}

// The Wi-Fi state SNMP serves follows the interface while "WLan" runs, on a
// connection, a loss and in between; it never leaves a change that the next
// form would save (and reboot for), and off the air it reads as no link.
TEST_F(WlanEvents, TheWifiStateIsPublishedForSnmpAndNeverSaved) {
  sim::WextRecord joined;
  joined.quality = 70;
  joined.rate = 54000000;
  joined.mode = 2;
  sim::simWext().setRecord(joined);
  platform::setWextPort(&sim::simWext());
  set("wifi_onair", "on");
  set("btn_wps_pbc", "off"); // a connection would save it switched off
  params::resetModified(*table);
  auto state = [&] { return param("wifi_level") + " " + param("wifi_speed") + " " + param("wifi_status"); };
  auto becomes = [&](const std::string &want) {
    for (int i = 0; i < 500 && state() != want; ++i)
      usleep(10000);
    return state();
  };
  EXPECT_EQ(state(), "3  0"); // the defaults: nothing published yet

  FakeSupplicant supplicant;
  ASSERT_TRUE(startWlanTask(true));
  ASSERT_TRUE(supplicant.waitAttached());
  EXPECT_EQ(becomes("70 54Mb/s 2"), "70 54Mb/s 2");

  sim::WextRecord adHoc = joined;
  adHoc.quality = 35;
  adHoc.rate = 11000000;
  adHoc.mode = 1;
  sim::simWext().setRecord(adHoc);
  ASSERT_TRUE(supplicant.emit("<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed"));
  EXPECT_EQ(becomes("35 11Mb/s 1"), "35 11Mb/s 1");

  // Nothing for a batch: no save, no reboot.
  EXPECT_EQ(params::resetModified(*table), 0);
  EXPECT_EQ(readTextFile(root.host("/etc/params.dat")), "");

  set("wifi_onair", "off");
  params::resetModified(*table);
  ASSERT_TRUE(supplicant.emit("<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3"));
  EXPECT_EQ(becomes("0  0"), "0  0");
  EXPECT_EQ(params::resetModified(*table), 0);
}

// The network writer: a refused line ends the block without enabling it; a
// text that cannot be one line is never sent.
TEST_F(WlanEvents, ARefusedLineLeavesTheNetworkDisabled) {
  FakeSupplicant supplicant;
  supplicant.script("ADD_NETWORK", "4\n");
  set("wifi_encrypt", "AES2");
  set("wifi_psk", "a passphrase");
  EXPECT_EQ(writeNetwork(true), 1);
  std::vector<std::string> sent = supplicant.requests();
  EXPECT_EQ(sent.front(), "ADD_NETWORK");
  EXPECT_EQ(sent[1], "SET_NETWORK 4 priority 10");
  EXPECT_EQ(sent.back(), "ENABLE_NETWORK 4");

  supplicant.clearRequests();
  supplicant.script("SET_NETWORK 4 psk", "FAIL\n");
  EXPECT_EQ(writeNetwork(true), 0);
  sent = supplicant.requests();
  EXPECT_EQ(sent.back(), "SET_NETWORK 4 psk \"a passphrase\"");
  EXPECT_EQ(refusedNetworkSetting(), "psk"); // its name, never its value
  // An extra setting written "name=value" (a file of an older firmware) is
  // refused by the supplicant, and named up to its '='.
  supplicant.script("SET_NETWORK 4 psk", "OK\n");
  supplicant.script("SET_NETWORK 4 fragment_size=", "FAIL\n");
  set("auth_typ", "PEAP");
  set("auth_wpa_addon", "fragment_size=1200");
  EXPECT_EQ(writeNetwork(true), 0);
  EXPECT_EQ(refusedNetworkSetting(), "fragment_size");
  set("auth_wpa_addon", "fragment_size 1200");
  EXPECT_EQ(writeNetwork(true), 1);
  EXPECT_EQ(refusedNetworkSetting(), "");
  set("auth_typ", "---");
  set("auth_wpa_addon", "");

  supplicant.clearRequests();
  supplicant.script("SET_NETWORK 4 psk", "OK\n");
  set("wifi_name", "two\tparts");
  EXPECT_EQ(writeNetwork(true), 0);
  sent = supplicant.requests();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "ENABLE_NETWORK 4"), sent.end());
  for (const std::string &r : sent)
    EXPECT_EQ(r.find("two"), std::string::npos) << r;
}

} // namespace
