// The Wi-Fi status from the Wireless Extensions seam, against the simulated
// driver record: the values and their texts, the link text of each range
// case, the card's serial, the info page body, and the interfaces without
// Wireless Extensions.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "vevevadezi/sim/sim_wext.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/netsvc/wifi/wireless_info.h"

using namespace vym;
using namespace vym::netsvc;

namespace {

class WirelessStatus : public ::testing::Test {
protected:
  void SetUp() override {
    record.ifName = "lo"; // an interface that exists on every host
    record.essid = "lab net";
    record.ap[0] = 0x02;
    record.ap[5] = 0xAB;
    record.rate = 54000000;
    record.mode = 2;
    record.quality = 70;
    record.level = 200;
    record.noise = 160;
    record.maxQuality = 100;
    record.maxLevel = 0;
    record.serial[0] = 0x00;
    record.serial[1] = 0x1b;
    record.serial[5] = 0x42;
    sim::simWext().setRecord(record);
    platform::setWextPort(&sim::simWext());
  }
  void TearDown() override {
    sim::simWext().clearRecord();
    platform::setWextPort(nullptr);
  }
  WirelessInfo read() {
    WirelessInfo info;
    EXPECT_EQ(readWirelessInfo("lo", &info), 0);
    return info;
  }
  sim::WextRecord record;
};

TEST_F(WirelessStatus, TheRecordsValuesAndTheirTexts) {
  WirelessInfo info = read();
  EXPECT_STREQ(info.name, "IEEE 802.11bg");
  EXPECT_EQ(wifiEssid(info), "lab net");
  EXPECT_EQ(wifiApAddress(info), "02:00:00:00:00:ab");
  EXPECT_EQ(wifiModeName(info), "Infrastructure");
  EXPECT_EQ(wifiLinkQuality(info), 70);
  EXPECT_EQ(wifiBitRateText(info), "54Mb/s");
  // A level above the range's maximum is in dBm.
  EXPECT_EQ(wifiLinkText(info), "Quality:70/100  Signal level:-56 dBm  Noise level:-96 dBm (updated)");

  struct Rate {
    int32_t bits;
    const char *text;
  };
  for (Rate r : {Rate{5500000, "5Mb/s"}, Rate{1000000000, "1Gb/s"}, Rate{500000, "500kb/s"}}) {
    record.rate = r.bits;
    sim::simWext().setRecord(record);
    EXPECT_EQ(wifiBitRateText(read()), r.text);
  }
  record.quality = 120;
  record.mode = 1;
  record.level = 40;
  record.maxLevel = 90;
  record.maxNoise = 90;
  sim::simWext().setRecord(record);
  info = read();
  EXPECT_EQ(wifiLinkQuality(info), 100);
  EXPECT_EQ(wifiModeName(info), "Ad-Hoc");
  EXPECT_EQ(wifiLinkText(info), "Quality:120/100  Signal level:40/90  Noise level:160/90 (updated)");
  record.level = 0;
  sim::simWext().setRecord(record);
  EXPECT_EQ(wifiLinkText(read()), "Quality:120  Signal level:0  Noise level:160 (updated)");
  record.mode = 9; // no known mode
  sim::simWext().setRecord(record);
  EXPECT_EQ(wifiModeName(read()), "");
}

TEST_F(WirelessStatus, WithoutWirelessExtensionsEverythingIsEmpty) {
  sim::simWext().clearRecord();
  WirelessInfo info;
  EXPECT_EQ(readWirelessInfo("lo", &info), -95);
  EXPECT_EQ(readWirelessInfo("nosuch0", &info), -19);
  EXPECT_EQ(wifiEssid(info), "");
  EXPECT_EQ(wifiLinkQuality(info), 0);
  EXPECT_EQ(wifiBitRateText(info), "");
  EXPECT_EQ(wifiApAddress(info), "");
  EXPECT_EQ(wifiModeName(info), "");
  EXPECT_EQ(wifiLinkText(info), "");
  // The host's kernel answers the same through the real seam.
  platform::setWextPort(nullptr);
  EXPECT_EQ(readWirelessInfo("lo", &info), -95);
  EXPECT_EQ(readWirelessInfo("nosuch0", &info), -19);
}

TEST_F(WirelessStatus, TheInfoPageShowsTheLinkTheCardAndTheAccessPoint) {
  FakeSettings settings({{"wifi_serial", ""}});
  std::string page = wifiInfoPageText("lo");
  EXPECT_EQ(settings.get("wifi_serial"), "00:1b:00:00:00:42");
  EXPECT_EQ(page, "<head> <title> Wifi Info Page </title>\n</head>\n"
                  "<table border=1 cellpadding=5><tbody valign=top align=left>\n"
                  "<TR><TD>----- Connection State -----<TD><TR><TD><table border=0 cellpadding=3>\n"
                  "<TR><TD>Link: <TD> Quality:70/100  Signal level:-56 dBm  Noise level:-96 dBm <TD><TR>"
                  "<TR><TD>CARDs MAC Addr: <TD> 00:1b:00:00:00:42  <TD>"
                  "<TR><TD>AP BSSID:     <TD>  02:00:00:00:00:ab  <TD>\n</TR></table>\n");
  // A serial that is known is not read again.
  record.serial[5] = 0x43;
  sim::simWext().setRecord(record);
  EXPECT_TRUE(readWifiSerial("lo"));
  EXPECT_EQ(settings.get("wifi_serial"), "00:1b:00:00:00:42");
}

TEST(WifiDriver, TheDriverLinksLastComponent) {
  TempRoot root;
  root.makeDir("/sys/class/net/wlan0/device");
  ASSERT_EQ(
      symlink("../../../../bus/pci/drivers/rt61pci", root.host("/sys/class/net/wlan0/device/driver").c_str()),
      0);
  EXPECT_EQ(wifiDriverName("wlan0"), "rt61pci");
  EXPECT_EQ(wifiDriverName("wlan1"), "");
}

} // namespace
