// The settings pages around the configuration road: the product features
// they need and the variables their templates show.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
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

TEST_F(FormTest, PasswordsAndKeysAreShownAsText) {
  table->findIncludingHidden("any_pwd")->store("<script>\"{pw}", -1);
  auto r = request("/security/http.html", "");
  ASSERT_EQ(1, httpPage(*r, context()));
  EXPECT_STREQ("&lt;script&gt;&quot;{pw}", r->store.find("AnyPwd"));
  EXPECT_STREQ("16", r->store.find("AvailSess"));

  setFeatures(*table, kFeatureAccessControl);
  table->findIncludingHidden("kiv_keyval_2")->store("a<b", -1);
  auto d = request("/security/devacc.html", "");
  ASSERT_EQ(1, devaccPage(*d, context()));
  EXPECT_STREQ("a&lt;b", d->store.find("kiv_keyval_2"));
}

TEST_F(FormTest, TimePageShowsTheLocalTime) {
  auto r = request("/device/time.html", "");
  ASSERT_EQ(1, timePage(*r, context()));
  const char *shown = r->store.find("current_time");
  ASSERT_NE(nullptr, shown);
  int y, mo, d, h, mi, s;
  EXPECT_EQ(6, sscanf(shown, "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s)) << shown;
}

} // namespace
