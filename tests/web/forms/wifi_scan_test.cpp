// The WLAN page's scan list: pictures by level, security codes by flags, and
// names from nearby stations shown as text.
#include <gtest/gtest.h>
#include <string>

#include "vevevadezi/vym/web/forms/wifi_scan.h"

using namespace vym::web;

namespace {

TEST(WifiScan, LevelPictureSteps) {
  struct Case {
    int dBm;
    int step;
  } cases[] = {{-30, 100}, {-44, 100}, {-45, 80}, {-64, 80}, {-65, 60}, {-74, 60},
               {-75, 40},  {-84, 40},  {-85, 20}, {-89, 20}, {-90, 0},  {-120, 0}};
  for (const Case &c : cases) {
    char expected[32];
    snprintf(expected, sizeof expected, "\"/pics/wlan%03d.png\"", c.step);
    EXPECT_EQ(expected, wifiLevelPicture(c.dBm)) << c.dBm << " dBm";
  }
  EXPECT_EQ("\"/pics/wlan060.png\"", wifiQualityPicture(55));
  EXPECT_EQ("\"/pics/wlan040.png\"", wifiQualityPicture(49));
}

TEST(WifiScan, SecurityCodeOfTheFlags) {
  struct Case {
    const char *flags;
    int code;
  } cases[] = {
      {nullptr, 0},
      {"[ESS]", 0},
      {"[WPA-EAP-TKIP][ESS]", 0},
      {"[WPA-PSK-TKIP][ESS]", 3},
      {"[WPA-PSK-CCMP][ESS]", 4},
      {"[WPA2-PSK-TKIP][ESS]", 5},
      {"[WPA2-PSK-CCMP][ESS]", 6},
      {"[WPA-PSK-CCMP+TKIP][ESS]", 7},
      {"[WPA-PSK-TKIP][WPA2-PSK-CCMP+TKIP][ESS]", 8},
      {"[WPA-PSK-TKIP][WPA2-PSK-CCMP][ESS]", 6},
      {"[WPA2-PSK][ESS]", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.code, wifiSecurityCode(c.flags)) << (c.flags != nullptr ? c.flags : "(none)");
  }
}

TEST(WifiScan, NamesFromStationsShowAsText) {
  VariableStore vars;
  WifiScanRow row{"00:11:22:33:44:55", "2437", 6, -50, "[WPA2-PSK-CCMP][IBSS]", "a'<b>\"\\"};
  setWifiScanVariables(vars, 1, row, "Copy configuration data of:");
  EXPECT_STREQ("a&#39;&lt;b&gt;&quot;\\", vars.find("wifilname_1"));
  EXPECT_STREQ("&#39;a\\&#39;\\x3cb\\x3e\\&quot;\\\\&#39;,6,1,5", vars.find("wifilset_1"));
  EXPECT_STREQ("AdHoc [6 / 2437]", vars.find("wifiltype_1"));
  EXPECT_STREQ("\"/pics/wlan080.png\"", vars.find("wifilpic_1"));
  EXPECT_STREQ("Copy configuration data of: 00:11:22:33:44:55", vars.find("wifiltitle_1"));

  WifiScanRow bare{"00:11:22:33:44:66", "5180", 36, -95, nullptr, "plain"};
  setWifiScanVariables(vars, 2, bare, "Copy configuration data of:");
  EXPECT_STREQ("ERROR", vars.find("wifilcrypt_2"));
  EXPECT_STREQ("&#39;plain&#39;,0,0,35", vars.find("wifilset_2"));
  EXPECT_STREQ("Infrastructure [36 / 5180]", vars.find("wifiltype_2"));
}

} // namespace
