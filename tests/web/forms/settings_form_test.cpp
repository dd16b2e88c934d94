// The configuration road of the settings pages: what a posted form stores,
// saves and restarts, and a refused field shown at its place.
#include <gtest/gtest.h>
#include <string>

#include "form_fixture.h"
#include "vevevadezi/vym/web/forms/form_pages.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

constexpr const char *kDnsPage = "/network/dns.html";

TEST_F(FormTest, SettingsFormStoresAndAnswersAsTheChangeNeeds) {
  struct Case {
    const char *name;
    const char *form;
    const char *param;    // the parameter the case looks at
    const char *value;    // its value afterwards
    const char *saved;    // a line of the saved file; null: no file written
    bool headInfo;        // "Parameters have been changed." shown
    int broadcasts;       // services told of the change
    int restarts;         // device restarts started
    const char *errField; // the field marked refused, null: none
  } cases[] = {
      {"no action only shows", "sys_name=shown", "sys_name", "", nullptr, false, 0, 0, nullptr},
      {"other action only shows", "action=get&sys_name=shown", "sys_name", "", nullptr, false, 0, 0, nullptr},
      {"unchanged value commits nothing", "action=set&sys_name=", "sys_name", "", nullptr, false, 0, 0,
       nullptr},
      {"applied at once", "action=set&cpuLoadPoll=7", "cpuLoadPoll", "7", "cpuLoadPoll = 7", true, 0, 0,
       nullptr},
      {"services restart", "action=set&sys_name=lab+box", "sys_name", "lab box", "sys_name = lab box", true,
       1, 0, nullptr},
      {"check box off through its hidden field", "action=set&__dns=off", "dns", "off", "dns = off", true, 1,
       0, nullptr},
      {"check box on after its hidden field", "action=set&__dns=off&dns=on", "dns", "on", nullptr, false, 0,
       0, nullptr},
      {"device restarts", "action=set&ip_filter_1=198.51.100.7", "ip_filter_1", "198.51.100.7",
       "ip_filter_1 = 198.51.100.7", false, 0, 1, nullptr},
      {"read-only parameter untouched", "action=set&ip_setby=dhcp", "ip_setby", "zconf", nullptr, false, 0, 0,
       nullptr},
      {"refused field stores nothing", "action=set&sys_name=lab&dns_primary=300.1.2.3", "sys_name", "",
       nullptr, false, 0, 0, "dns_primary"},
      {"refused line break", "action=set&sys_name=a%0Ab", "sys_name", "", nullptr, false, 0, 0, "sys_name"},
      {"refused after a hidden prefix", "action=set&__cpuLoadPoll=99999", "cpuLoadPoll", "1", nullptr, false,
       0, 0, "cpuLoadPoll"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    unlink(root.host("/etc/params.dat").c_str());
    auto r = request(kDnsPage, c.form);
    int result = settingsForm(*r, context());
    std::string page = pipeText(result);
    EXPECT_EQ(c.restarts != 0 ? "{./wait4.html}\n" : "", page);
    if (c.restarts == 0) {
      EXPECT_EQ(1, result);
    }
    EXPECT_EQ(c.value, value(c.param));
    std::string saved = savedFile();
    if (c.saved == nullptr) {
      EXPECT_EQ("<missing>", saved);
    } else {
      EXPECT_NE(std::string::npos, saved.find(c.saved)) << saved;
    }
    EXPECT_EQ(c.headInfo, r->store.find("HeadInfo") != nullptr);
    EXPECT_EQ(c.broadcasts, effectLog.broadcasts);
    EXPECT_EQ(c.restarts, effectLog.restarts);
    EXPECT_EQ(c.broadcasts + c.restarts != 0 ? kDnsPage : "", r->refreshTarget);
    EXPECT_EQ(c.errField != nullptr, r->store.find("FormErr") != nullptr);
    if (c.errField != nullptr) {
      EXPECT_STREQ(kFieldRefused, r->store.find((std::string("FormErr_") + c.errField).c_str()));
      if (std::string(c.errField) != "sys_name") {
        EXPECT_EQ(nullptr, r->store.find("FormErr_sys_name"));
      }
    }
  }
}

TEST_F(FormTest, RestartShowsTheWaitingPageAndStopsLater) {
  struct Case {
    const char *name;
    const char *form;
    int exitCode;
  } cases[] = {
      {"warm", "action=set&ip_filter_1=198.51.100.7", 0},
      {"cold", "action=set&ip_filter_1=198.51.100.7&cold=1", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto r = request(kDnsPage, c.form);
    int result = settingsForm(*r, context());
    EXPECT_EQ(kPipeTemplateState, result & 0xff);
    EXPECT_EQ("{./wait4.html}\n", pipeText(result));
    EXPECT_EQ("text/html", r->contentType);
    EXPECT_STREQ(kRestartingMessage, r->store.find("DisplayMsg"));
    EXPECT_EQ(kRestartDelaySeconds, effectLog.restartDelay);
    EXPECT_EQ(c.exitCode, vym::runtime::exitCode.load());
  }
}

TEST_F(FormTest, MessageRefreshesToTheTargetSetElseTheStartPage) {
  auto r = request("/maintenance/restart.cgi", "");
  EXPECT_EQ("{./wait4.html}\n", pipeText(showMessage(*r, "")));
  EXPECT_EQ(kDefaultRefresh, r->refreshTarget);
  EXPECT_EQ(nullptr, r->store.find("DisplayMsg"));

  r->setRefreshTarget("/device/time.html");
  pipeText(showMessage(*r, "Please wait..."));
  EXPECT_EQ("/device/time.html", r->refreshTarget);
  EXPECT_STREQ("Please wait...", r->store.find("DisplayMsg"));
}

TEST_F(FormTest, AddressOriginBecomesHttpWhenTheFormDecides) {
  struct Case {
    const char *name;
    const char *origin;
    const char *form;
    const char *after;
  } cases[] = {
      {"dhcp switched off", "dhcp", "action=set&ip_dhcp=off", "http"},
      {"dhcp kept on", "dhcp", "action=set&ip_dhcp=on", "dhcp"},
      {"bootp switched off", "bootp", "action=set&ip_bootp=off", "http"},
      {"bootp off leaves a dhcp origin", "dhcp", "action=set&ip_bootp=off", "dhcp"},
      {"new address typed", "zconf", "action=set&ip_addr=192.0.2.5", "http"},
      {"no action", "dhcp", "ip_dhcp=off", "dhcp"},
      {"refused address", "dhcp", "action=set&ip_dhcp=off&ip_addr=192.0.2.", "dhcp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    table->findIncludingHidden("ip_setby")->store(c.origin, -1);
    auto r = request("/network/ipv4.html", c.form);
    pipeText(ipv4Page(*r, context()));
    EXPECT_EQ(c.after, value("ip_setby"));
  }
}

} // namespace
