// The WLAN page's handler: its settings form is stored, a search for networks
// that cannot reach the supplicant shows the page, and the interface's state
// shows what an interface without a link has. The supplicant's extra setting
// of the authentication page: its form, and the supplicant's refusal shown.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "support/fake_supplicant.h"
#include "vevevadezi/vym/netsvc/wifi.h"
#include "vevevadezi/vym/web/forms/eap_root.h"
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

// The supplicant takes an extra setting as "name value" only: "name=value"
// is refused at its field with the form to follow, and nothing is stored.
TEST_F(WlanPageTest, TheSupplicantsExtraSettingMustBeNameAndValue) {
  auto r = request("/security/authentication.html", "action=set&auth_wpa_addon=fragment_size%3D1200");
  EXPECT_EQ(1, authenticationPage(*r, context()));
  EXPECT_STREQ(r->store.find("FormErr_auth_wpa_addon"), kSupplicantSettingRefused);
  EXPECT_NE(r->store.find("FormErr"), nullptr);
  EXPECT_EQ(value("auth_wpa_addon"), "");
  EXPECT_EQ(effectLog.restarts, 0);

  r = request("/security/authentication.html", "action=set&auth_wpa_addon=fragment_size+1200");
  EXPECT_GT(pipeText(authenticationPage(*r, context())).size(), 0u);
  EXPECT_EQ(r->store.find("FormErr_auth_wpa_addon"), nullptr);
  EXPECT_EQ(value("auth_wpa_addon"), "fragment_size 1200");
  EXPECT_EQ(effectLog.restarts, 1);
}

// A setting the supplicant refuses when the network is written shows on the
// authentication and WLAN pages by its name (never its value), until a
// write succeeds.
TEST_F(WlanPageTest, ASettingTheSupplicantRefusedShowsOnThePages) {
  ASSERT_TRUE(table->find("auth_typ")->store("PEAP", -1));
  ASSERT_TRUE(table->find("auth_pwd")->store("pass-word", -1));
  FakeSupplicant supplicant;
  ASSERT_TRUE(supplicant.bound());
  supplicant.script("ADD_NETWORK", "0\n");
  supplicant.script("SET_NETWORK 0 password", "FAIL\n");
  EXPECT_EQ(netsvc::writeNetwork(true), 0);
  const std::string note =
      "The supplicant refused the setting password: the network is not in use until it is corrected.";
  auto r = request("/security/authentication.html", "");
  EXPECT_EQ(1, authenticationPage(*r, context()));
  EXPECT_EQ(note, r->store.find("SupplicantErr") != nullptr ? r->store.find("SupplicantErr") : "<none>");
  r = request("/network/wlan.html", "");
  EXPECT_EQ(1, wlanPage(*r, context()));
  EXPECT_EQ(note, r->store.find("SupplicantErr") != nullptr ? r->store.find("SupplicantErr") : "<none>");

  supplicant.script("SET_NETWORK 0 password", "OK\n");
  EXPECT_EQ(netsvc::writeNetwork(true), 1);
  r = request("/security/authentication.html", "");
  EXPECT_EQ(1, authenticationPage(*r, context()));
  EXPECT_EQ(r->store.find("SupplicantErr"), nullptr);
}

} // namespace
} // namespace vym::web::testing
