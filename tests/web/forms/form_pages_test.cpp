// The settings pages around the configuration road: the product features
// they need and the variables their templates show.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "support/fake_wall_clock.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/web/forms/form_pages.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

void setFeatures(vym::params::ParamTable &table, unsigned bits) {
  vym::params::paramAs<vym::params::IntParam>(table.findIncludingHidden("sw_features"))
      ->setValue(static_cast<int32_t>(bits));
}

TEST_F(FormTest, FeaturePagesNeedTheirFeature) {
  struct Case {
    const char *name;
    unsigned feature;
    unsigned product;
    int result;
  } cases[] = {
      {"mail missing", kFeatureMail, 0x2000, -1},
      {"mail present", kFeatureMail, 0x3000, 1},
      {"relay missing", kFeatureRelay, 0x3000, -1},
      {"relay present", kFeatureRelay, 0x400000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    setFeatures(*table, c.product);
    auto r = request("/network/email.html", "action=set&sys_name=kept+out");
    EXPECT_EQ(c.result, featureForm(*r, context(), c.feature));
    EXPECT_EQ(c.result == 1 ? "kept out" : "", value("sys_name"));
  }
}

// The passwords of the web page are secrets: the page shows the mask, never
// the password (with logins off anyone may read it). The form posted back
// unchanged keeps both passwords, although the mask is shorter than the
// shortest password; a new password replaces the old one.
TEST_F(FormTest, PasswordsAndKeysAreShownMasked) {
  table->findIncludingHidden("any_pwd")->store("<script>\"{pw}", -1);
  table->findIncludingHidden("admin_pwd")->store("admin-pass-1", -1);
  auto r = request("/security/http.html", "");
  ASSERT_EQ(1, httpPage(*r, context()));
  EXPECT_STREQ("****", r->store.find("AnyPwd"));
  EXPECT_STREQ("****", r->store.find("AdmPwd"));
  EXPECT_STREQ("16", r->store.find("AvailSess"));
  auto unchanged = request("/security/http.html", "action=set&any_name=user&any_pwd=****&admin_pwd=****");
  ASSERT_EQ(1, httpPage(*unchanged, context()));
  EXPECT_EQ(nullptr, unchanged->store.find("FormErr"));
  EXPECT_EQ("user", value("any_name"));
  EXPECT_EQ("<script>\"{pw}", value("any_pwd"));
  EXPECT_EQ("admin-pass-1", value("admin_pwd"));
  auto changed = request("/security/http.html", "action=set&any_pwd=****&admin_pwd=new-admin-2");
  ASSERT_EQ(1, httpPage(*changed, context()));
  EXPECT_EQ(nullptr, changed->store.find("FormErr"));
  EXPECT_EQ("<script>\"{pw}", value("any_pwd"));
  EXPECT_EQ("new-admin-2", value("admin_pwd"));
  EXPECT_STREQ("****", changed->store.find("AdmPwd"));

  setFeatures(*table, kFeatureAccessControl);
  // A port key is a secret: the page shows the mask, never the key, and the
  // mask posted back keeps the key.
  table->findIncludingHidden("kiv_keyval_2")->store("a<b", -1);
  auto d = request("/security/devacc.html", "");
  ASSERT_EQ(1, devaccPage(*d, context()));
  EXPECT_STREQ("****", d->store.find("kiv_keyval_2"));
  auto kept = request("/security/devacc.html", "action=set&kiv_keyval_2=****&kiv_accctrl_2=key");
  ASSERT_EQ(1, devaccPage(*kept, context()));
  EXPECT_EQ("a<b", value("kiv_keyval_2"));
  EXPECT_EQ("key", value("kiv_accctrl_2"));
}

TEST_F(FormTest, TimePageShowsTheLocalTimeOfTheDevicesZone) {
  // 2023-11-14 22:13:20 UTC.
  FakeWallClock clock(1700000000);
  struct Case {
    const char *name;
    const char *zone;
    const char *shown;
  } cases[] = {
      {"no zone is UTC", "", "2023-11-14 22:13:20<br>\n"},
      {"one hour east of UTC in winter", "CET-1CEST,M3.5.0,M10.5.0/3", "2023-11-14 23:13:20<br>\n"},
      {"five hours west of UTC in winter", "EST5EDT,M3.2.0,M11.1.0", "2023-11-14 17:13:20<br>\n"},
      {"five hours east of UTC, the next day", "ZZZ-5", "2023-11-15 03:13:20<br>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vym::runtime::setLocalTimeZone(c.zone));
    auto r = request("/device/time.html", "");
    ASSERT_EQ(1, timePage(*r, context()));
    ASSERT_NE(nullptr, r->store.find("current_time"));
    EXPECT_STREQ(c.shown, r->store.find("current_time"));
  }
  vym::runtime::setLocalTimeZone(nullptr);
}

} // namespace
