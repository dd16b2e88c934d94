// The WLAN page's handler: its settings form is stored, a search for networks
// that cannot reach the supplicant shows the page, and the interface's state
// shows what an interface without a link has.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "vevevadezi/vym/web/forms/wlan_page.h"

namespace vym::web::testing {
namespace {

class WlanPageTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    params::setParamTable(table.get());
  }
  void TearDown() override {
    params::setParamTable(nullptr);
    FormTest::TearDown();
  }
};

// Wi-Fi settings take effect at the next start: the page restarts the device.
TEST_F(WlanPageTest, SettingsFormIsStoredAndSaved) {
  auto r = request("/network/wlan.html",
                   "action=set&wifi_mode=infra&wifi_name=Lab+net&wifi_encrypt=AES2&wifi_psk=secret-words&"
                   "wifi_channel=6&__wifi_roaming=off&wifi_roaming=on");
  EXPECT_GT(pipeText(wlanPage(*r, context())).size(), 0u);
  EXPECT_EQ(effectLog.restarts, 1);
  EXPECT_EQ(value("wifi_mode"), "infra");
  EXPECT_EQ(value("wifi_name"), "Lab net");
  EXPECT_EQ(value("wifi_encrypt"), "AES2");
  EXPECT_EQ(value("wifi_channel"), "6");
  EXPECT_EQ(value("wifi_roaming"), "on");
  EXPECT_NE(savedFile().find("wifi_name = Lab net"), std::string::npos) << savedFile();
}

TEST_F(WlanPageTest, RefusedFieldStoresNothing) {
  auto r = request("/network/wlan.html", "action=set&wifi_name=Other&wifi_channel=15");
  EXPECT_EQ(1, wlanPage(*r, context()));
  EXPECT_EQ(value("wifi_name"), "QEL");
  EXPECT_NE(r->store.find("FormErr_wifi_channel"), nullptr);
}

// Without the air and without a supplicant: the state has no values, no
// scan is asked for and no network is listed.
TEST_F(WlanPageTest, StateAndScanWithoutAnInterface) {
  auto r = request("/network/wlan.html", "scanNow=1");
  EXPECT_EQ(1, wlanPage(*r, context()));
  EXPECT_EQ(r->refreshDelay, -1);
  EXPECT_STREQ(r->store.find("wifi_curspeed"), "---");
  EXPECT_STREQ(r->store.find("wifi_curlevel"), "---");
  EXPECT_STREQ(r->store.find("wifi_levpic"), "\"/pics/wlan000.png\"");
  EXPECT_STREQ(r->store.find("wifilname#"), "0");
  EXPECT_NE(r->store.find("Root#"), nullptr);
}

} // namespace
} // namespace vym::web::testing
