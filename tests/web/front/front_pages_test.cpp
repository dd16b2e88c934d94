// The login, start and exit pages and the USB port table, over the in-memory
// parameters, the device's page table and device rows set as a scan leaves
// them.
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <string.h>
#include <string>

#include "../forms/form_fixture.h"
#include "../pages/page_fakes.h"
#include "support/usb_table_fixture.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/front/front_pages.h"
#include "vevevadezi/vym/web/front/usb_port_table.h"
#include "vevevadezi/vym/web/pages/login_guard.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/session_table.h"

using namespace vym::web;
using namespace vym::web::testing;
using vym::usbsrv::usbDeviceTable;

namespace {

int disconnected = 0;

class FrontPages : public UsbTableTest {
protected:
  void SetUp() override {
    UsbTableTest::SetUp();
    savedPorts = vym::config::productInfo().usb_ports_phy;
    vym::config::productInfo().usb_ports_phy = 4;
    registry = std::make_unique<PageRegistry>(kDevicePages, kDevicePageCount, *params);
    sessions = std::make_unique<SessionTable>(*params);
    guard = std::make_unique<LoginGuard>();
    // The USB server reads the port lists through the settings source.
    vym::params::installParamSettingsSource();
    disconnected = 0;
    setFrontPageHooks(FrontPageHooks{[](int port) { disconnected = port; }});
  }
  void TearDown() override {
    setFrontPageHooks(FrontPageHooks{nullptr});
    vym::config::setSettingsSource(nullptr);
    vym::config::productInfo().usb_ports_phy = savedPorts;
    UsbTableTest::TearDown();
  }
  void set(const char *name, const char *value) {
    vym::params::Param *p = params->findIncludingHidden(name);
    ASSERT_NE(nullptr, p) << name;
    ASSERT_NE(0, p->store(value, -1)) << name << "=" << value;
  }
  std::unique_ptr<FakeRequest> request(const char *page, const char *form = "") {
    auto r = std::make_unique<FakeRequest>();
    r->page = registry->findPage(page);
    r->query = form;
    r->fields = FormFields(form);
    return r;
  }
  int login(FakeRequest &r) { return loginPage(r, FormContext{*params, *registry}, *sessions, *guard); }
  // A device row on port as a scan leaves it.
  void plugRow(int row, int port, const char *product, bool inUse = false, const char *owner = "Available") {
    vym::usbsrv::UsbDeviceEntry &e = usbDeviceTable().rows[row];
    e.port = port;
    e.vendorId = 0x1234;
    e.productId = 0x5600 + row;
    snprintf(e.manufacturer, sizeof e.manufacturer, "Maker %d", row);
    snprintf(e.product, sizeof e.product, "%s", product);
    snprintf(e.serial, sizeof e.serial, "S%d", row);
    e.state = inUse ? vym::usbsrv::USB_ROW_IN_USE : vym::usbsrv::USB_ROW_PRESENT;
    vym::usbsrv::writeDeviceParamsAttached(row);
    std::string name = "usb_owner_" + std::to_string(row + 1);
    set(name.c_str(), owner);
  }
  // The table's variables of a page, name -> value.
  std::map<std::string, std::string> portTable(const char *page, bool admin = true) {
    auto r = request(page);
    r->store.setVar("SessAdm", admin ? "1" : "0");
    EXPECT_EQ(1, usbPortTable(*r, FormContext{*params, *registry}));
    std::map<std::string, std::string> vars;
    for (const char *family : {"UTAB_odd_",  "UTAB_manu_",   "UTAB_prod_",   "UTAB_sern_",  "UTAB_slotnr_",
                               "UTAB_devs_", "UTAB_prodID_", "UTAB_vendID_", "UTAB_chain_", "UTAB_chainred_",
                               "UTAB_slot_", "UTAB_poff_",   "UTAB_sec_",    "UTAB_comp_",  "UTAB_tag_",
                               "UTAB_VLan_", "UTAB_key_",    "UTAB_succs_",  "UTAB_hot_",   "SLOTHDR_"}) {
      for (int n = 1; n <= 12; ++n) {
        std::string name = family + std::to_string(n);
        if (const char *v = r->store.find(name.c_str()))
          vars[name] = v;
      }
    }
    for (const char *name : {"UTAB#", "USB_MAXDEVS", "USB_PLUGGED"})
      if (const char *v = r->store.find(name))
        vars[name] = v;
    return vars;
  }

  uint32_t savedPorts = 0;
  std::unique_ptr<PageRegistry> registry;
  std::unique_ptr<SessionTable> sessions;
  std::unique_ptr<LoginGuard> guard;
};

TEST_F(FrontPages, WithoutLoginsTheLoginPageRedirectsToTheStartPage) {
  auto r = request("/index.html", "action=set&name=Admin&pwd=x");
  EXPECT_EQ(1, login(*r));
  EXPECT_EQ("/start.html", r->redirectedTo);
  EXPECT_EQ("", r->redirectHeader);
}

TEST_F(FrontPages, LoginMatrix) {
  set("sessKeys", "on");
  set("admin_pwd", "adminpass");
  set("any_pwd", "userpass");
  struct Case {
    const char *form;
    const char *error; // null: logged in
    int level;
  } cases[] = {
      {"name=Admin&pwd=adminpass", nullptr, 3},
      {"action=set&name=Admin&pwd=adminpass", nullptr, 3},
      {"action=set&name=User&pwd=userpass", nullptr, 2},
      {"action=set&name=User&pwd=adminpass", kWrongPassword, 0},
      {"action=set&name=Admin", kWrongPassword, 0},
      {"action=set&name=Admin&pwd=adminpas", kWrongPassword, 0},
      {"action=set&name=admin&pwd=adminpass", kWrongName, 0},
      {"action=set&pwd=adminpass", kWrongName, 0},
  };
  for (const Case &c : cases) {
    guard = std::make_unique<LoginGuard>();
    auto r = request("/index.html", c.form);
    EXPECT_EQ(1, login(*r)) << c.form;
    const char *err = r->store.find("ErrMsg");
    if (strncmp(c.form, "action=set", 10) != 0) {
      EXPECT_EQ(nullptr, err) << "without action=set the form is only shown";
      EXPECT_EQ("", r->redirectedTo);
      continue;
    }
    if (c.error != nullptr) {
      ASSERT_NE(nullptr, err) << c.form;
      EXPECT_STREQ(c.error, err) << c.form;
      EXPECT_EQ("", r->redirectedTo) << c.form;
      continue;
    }
    EXPECT_EQ(nullptr, err) << c.form << ": " << err;
    EXPECT_EQ("/start.html", r->redirectedTo);
    const std::string prefix = "Set-Cookie: SessKey=";
    ASSERT_EQ(0u, r->redirectHeader.find(prefix)) << r->redirectHeader;
    std::string key = r->redirectHeader.substr(prefix.size(), 16);
    EXPECT_EQ(prefix + key + "; PATH=/; HttpOnly; SameSite=Strict", r->redirectHeader);
    int slot = sessions->find(key.c_str(), false);
    ASSERT_GE(slot, 0) << c.form;
    SessionInfo info{};
    ASSERT_TRUE(sessions->session(slot, info));
    EXPECT_EQ(c.level, info.level) << c.form;
  }
}

// A key given over TLS is marked Secure, so the browser never sends it over
// plain HTTP; a login over plain HTTP could not keep such a cookie.
TEST_F(FrontPages, TheSessionCookieOfATlsLoginIsSecure) {
  set("sessKeys", "on");
  set("admin_pwd", "adminpass");
  int tlsStandIn = 0; // only its address is looked at
  for (bool tls : {true, false}) {
    auto r = request("/index.html", "action=set&name=Admin&pwd=adminpass");
    if (tls)
      r->tls = reinterpret_cast<const ssl_st *>(&tlsStandIn);
    ASSERT_EQ(1, login(*r));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r->redirectHeader, m, std::regex("Set-Cookie: SessKey=[A-Za-z0-9]{16}(.*)")))
        << r->redirectHeader;
    EXPECT_EQ(m[1].str(),
              tls ? "; PATH=/; HttpOnly; SameSite=Strict; Secure" : "; PATH=/; HttpOnly; SameSite=Strict")
        << (tls ? "over TLS" : "over plain HTTP");
  }
}

TEST_F(FrontPages, AWrongPasswordKeepsTheNameEscaped) {
  set("sessKeys", "on");
  set("any_name", "<b>bob</b>");
  auto r = request("/index.html", "action=set&name=%3Cb%3Ebob%3C%2Fb%3E&pwd=nope");
  login(*r);
  ASSERT_NE(nullptr, r->store.find("LLoginName"));
  EXPECT_STREQ("&lt;b&gt;bob&lt;/b&gt;", r->store.find("LLoginName"));
}

TEST_F(FrontPages, AGuessingClientIsHeldOffWhileOthersLogIn) {
  set("sessKeys", "on");
  set("admin_pwd", "adminpass");
  for (int i = 0; i < LoginGuard::kFreeFailures + 1; ++i) {
    auto r = request("/index.html", "action=set&name=Admin&pwd=guess");
    login(*r);
  }
  // Even the right password is not checked during the wait.
  auto held = request("/index.html", "action=set&name=Admin&pwd=adminpass");
  login(*held);
  EXPECT_EQ("", held->redirectedTo);
  ASSERT_NE(nullptr, held->store.find("ErrMsg"));
  EXPECT_NE(nullptr, strstr(held->store.find("ErrMsg"), "Too many failed log-ins"));
  auto other = request("/index.html", "action=set&name=Admin&pwd=adminpass");
  other->address = "192.0.2.78";
  login(*other);
  EXPECT_EQ("/start.html", other->redirectedTo);
}

TEST_F(FrontPages, FullTableRefusesTheLogin) {
  set("sessKeys", "on");
  // A table of only administrators (as a restored file could not hold, and a
  // login never makes): a user finds nothing to replace.
  auto fill = [this] {
    char key[17];
    for (int i = 0; i < 14; ++i)
      sessions->login(3, "Admin", 3, key);
    for (int i = 0; i < 2; ++i)
      sessions->login(2, "User", 2, key);
  };
  fill();
  // Users in slots 0 and 1 are replaceable: the login succeeds.
  auto r = request("/index.html", "action=set&name=User&pwd=");
  login(*r);
  EXPECT_EQ("/start.html", r->redirectedTo);
}

TEST_F(FrontPages, ExitEndsOnlyTheRequestsSession) {
  char mine[17], other[17];
  sessions->login(3, "Admin", 3, mine);
  sessions->login(3, "Admin", 3, other);
  auto r = request("/exit.html");
  r->headers["cookie"] = std::string("lang=de; SessKey=") + mine;
  r->store.setVar("SessAdm", "1");
  int result = exitPage(*r, *sessions);
  ASSERT_GT(result, 1);
  EXPECT_EQ("{./index.html}\n", pipeText(result));
  EXPECT_EQ(SessionLookup::kInvalidKey, sessions->find(mine, false));
  EXPECT_GE(sessions->find(other, false), 0);
  EXPECT_EQ(nullptr, r->store.find("SessAdm")) << "the page shows nobody logged in";
}

TEST_F(FrontPages, DisconnectOnlyForAdministratorsAndPortsThatExist) {
  struct Case {
    const char *form;
    bool admin;
    int port; // 0: nothing
  } cases[] = {
      {"disconnect=2", true, 2},
      {"disconnect=4", true, 4},
      {"disconnect=2", false, 0},
      {"disconnect=0", true, 0},
      {"disconnect=5", true, 0},
      {"disconnect=2x", true, 0},
      {"", true, 0},
  };
  for (const Case &c : cases) {
    disconnected = 0;
    auto r = request("/start.html", c.form);
    r->store.setVar("SessAdm", c.admin ? "1" : "0");
    EXPECT_EQ(1, startPage(*r, FormContext{*params, *registry})) << c.form;
    EXPECT_EQ(c.port, disconnected) << c.form << (c.admin ? " admin" : " user");
    EXPECT_EQ(c.port != 0 ? "/start.html" : "", r->refreshTarget) << c.form;
    if (c.port != 0) {
      EXPECT_EQ(3, r->refreshDelay);
    }
  }
}

TEST_F(FrontPages, StartPageIdentityAndTime) {
  auto r = request("/start.html");
  startPage(*r, FormContext{*params, *registry});
  ASSERT_NE(nullptr, r->store.find("SerialNo"));
  EXPECT_EQ(14u, strlen(r->store.find("SerialNo")));
  EXPECT_NE(nullptr, r->store.find("current_time"));
  EXPECT_NE(nullptr, r->store.find("UTAB#"));
}

TEST_F(FrontPages, WebAccessPageCountsTheLiveSessions) {
  registry->setSessions(sessions.get());
  char key[17];
  sessions->login(3, "Admin", 3, key);
  sessions->login(2, "User", 2, key);
  sessions->login(2, "User", 2, key);
  auto r = request("/security/http.html");
  ASSERT_EQ(1, httpPage(*r, FormContext{*params, *registry}));
  EXPECT_STREQ("1", r->store.find("AdmOpenSess"));
  EXPECT_STREQ("2", r->store.find("AnyOpenSess"));
  EXPECT_STREQ("3", r->store.find("UsedSess"));
  EXPECT_STREQ("16", r->store.find("AvailSess"));
  registry->setSessions(nullptr);
}

using Vars = std::map<std::string, std::string>;

TEST_F(FrontPages, PortTableOfEmptyPorts) {
  Vars v = portTable("/start.html");
  EXPECT_EQ("4", v["UTAB#"]);
  EXPECT_EQ("0", v["USB_PLUGGED"]);
  EXPECT_EQ(std::to_string(usbDeviceTable().usbTableSize.load()), v["USB_MAXDEVS"]);
  for (int n = 1; n <= 4; ++n) {
    std::string i = std::to_string(n);
    EXPECT_EQ(i, v["UTAB_slot_" + i]);
    EXPECT_EQ(i, v["UTAB_slotnr_" + i]);
    EXPECT_EQ("&ndash;", v["UTAB_manu_" + i]);
    EXPECT_EQ("No device connected", v["UTAB_prod_" + i]);
    EXPECT_EQ("No device connected", v["UTAB_devs_" + i]);
    EXPECT_EQ("No device connected", v["SLOTHDR_" + i]);
    EXPECT_EQ(0u, v.count("UTAB_succs_" + i)) << "a port in one row";
    EXPECT_EQ(0u, v.count("UTAB_prodID_" + i));
  }
  EXPECT_EQ("1", v["UTAB_odd_1"]);
  EXPECT_EQ(0u, v.count("UTAB_odd_2"));
  Vars devacc = portTable("/security/devacc.html");
  EXPECT_EQ("&ndash;", devacc["UTAB_prod_1"]) << "the access page shows no product text";
}

TEST_F(FrontPages, PortWithTwoDevicesShowsTwoRowsAndThePortVariablesOnce) {
  int last = usbDeviceTable().usbTableSize.load() - 1;
  plugRow(0, 2, "Printer");
  plugRow(last, 2, "Scanner", true, "lab-pc 192.0.2.50");
  set("kiv_sec_2", "on");
  Vars v = portTable("/start.html");
  EXPECT_EQ("5", v["UTAB#"]);
  EXPECT_EQ("2", v["USB_PLUGGED"]);
  // Rows: port 1 (1), port 2 (2, 3), port 3 (4), port 4 (5).
  EXPECT_EQ("Printer", v["UTAB_prod_2"]);
  EXPECT_EQ("Scanner", v["UTAB_prod_3"]);
  EXPECT_EQ("2", v["UTAB_slot_2"]);
  EXPECT_EQ(0u, v.count("UTAB_slot_3")) << "port variables on the first row only";
  EXPECT_EQ("1", v["UTAB_sec_2"]);
  EXPECT_EQ(0u, v.count("UTAB_sec_3"));
  EXPECT_EQ("2", v["UTAB_slotnr_3"]);
  EXPECT_EQ("1", v["UTAB_succs_2"]);
  EXPECT_EQ("0", v["UTAB_succs_3"]);
  EXPECT_EQ("Available", v["UTAB_devs_2"]);
  EXPECT_EQ("Occupied by lab-pc 192.0.2.50", v["UTAB_devs_3"]);
  EXPECT_EQ("1234", v["UTAB_vendID_2"]);
  EXPECT_EQ("5600", v["UTAB_prodID_2"]);
  EXPECT_EQ("Printer", v["SLOTHDR_2"]);
  // A row in use whose owner text was not written yet names the client; this
  // one has no client channel.
  plugRow(1, 4, "Camera", true, "Available");
  EXPECT_EQ("Occupied by ?", portTable("/start.html")["UTAB_devs_5"]);
  EXPECT_EQ("1", v["UTAB_hot_2"]) << "a device in use, for an administrator";
  EXPECT_EQ(0u, portTable("/start.html", false).count("UTAB_hot_2")) << "not for a user";
  EXPECT_EQ("3", v["UTAB_slot_4"]);
  EXPECT_EQ("1", v["UTAB_odd_4"]);
}

TEST_F(FrontPages, TagRowIsSeparateOnTheStartAndEncryptionPagesOnly) {
  plugRow(0, 1, "Stick");
  set("kiv_tag_1", "Lab <1>");
  for (const char *page : {"/start.html", "/security/encrypt.html"}) {
    Vars v = portTable(page);
    EXPECT_EQ("5", v["UTAB#"]) << page;
    EXPECT_EQ("Lab &lt;1&gt;", v["UTAB_tag_1"]) << page;
    EXPECT_EQ("&ndash;", v["UTAB_prod_1"]) << page;
    EXPECT_EQ("Stick", v["UTAB_prod_2"]) << page;
    EXPECT_EQ(0u, v.count("UTAB_slot_2")) << page;
    EXPECT_EQ("1", v["UTAB_succs_1"]) << page;
    EXPECT_EQ("0", v["UTAB_succs_2"]) << page;
    EXPECT_EQ("Lab &lt;1&gt;", v["SLOTHDR_1"]) << page;
  }
  Vars usb = portTable("/device/usb.html");
  EXPECT_EQ("4", usb["UTAB#"]);
  EXPECT_EQ("Stick", usb["UTAB_prod_1"]);
  EXPECT_EQ("Lab &lt;1&gt;", usb["UTAB_tag_1"]);
  EXPECT_EQ(0u, usb.count("UTAB_succs_1"));
}

TEST_F(FrontPages, DeviceAndClientTextsAreEscaped) {
  plugRow(0, 1, "<script>alert(1)</script>", true, "\"><img src=x onerror=alert(2)> 192.0.2.9");
  vym::usbsrv::UsbDeviceEntry &e = usbDeviceTable().rows[0];
  snprintf(e.manufacturer, sizeof e.manufacturer, "A&B");
  snprintf(e.serial, sizeof e.serial, "'1'");
  Vars v = portTable("/device/usb.html");
  EXPECT_EQ("&lt;script&gt;alert(1)&lt;/script&gt;", v["UTAB_prod_1"]);
  EXPECT_EQ("A&amp;B", v["UTAB_manu_1"]);
  EXPECT_EQ("&#39;1&#39;", v["UTAB_sern_1"]);
  EXPECT_EQ("Occupied by &quot;&gt;&lt;img src=x onerror=alert(2)&gt; 192.0.2.9", v["UTAB_devs_1"]);
  EXPECT_EQ("&lt;script&gt;alert(1)&lt;/script&gt;", v["SLOTHDR_1"]);
  // The owner text the parameter holds for a device not in use is shown
  // escaped too.
  plugRow(1, 2, "Stick", false, "<b onclick=alert(3)>lab</b>");
  EXPECT_EQ("&lt;b onclick=alert(3)&gt;lab&lt;/b&gt;", portTable("/device/usb.html")["UTAB_devs_2"]);
}

TEST_F(FrontPages, PortSettingsOnTheFirstRow) {
  auto features = vym::params::paramAs<vym::params::IntParam>(params->findIncludingHidden("sw_features"));
  features->setValue(static_cast<int32_t>(kFeatureAccessControl | 0x10000 | 0x20000));
  plugRow(0, 1, "Stick");
  plugRow(1, 2, "Disk");
  set("kiv_accctrl_1", "ids");
  set("kiv_vendprodIDs_1", "1234:5600");
  set("kiv_accctrl_2", "keyids");
  set("kiv_poff_3", "on");
  set("kiv_2vlan_1", "0");
  set("kiv_2vlan_2", "3");
  set("ip4vlan_id_3", "42");
  set("kiv_2vlan_3", "9");
  Vars v = portTable("/device/usb.html");
  EXPECT_EQ("1", v["UTAB_chain_1"]) << "the device is in the port's list";
  EXPECT_EQ("1", v["UTAB_chainred_2"]) << "not in the list";
  EXPECT_EQ(0u, v.count("UTAB_key_1"));
  EXPECT_EQ("1", v["UTAB_key_2"]);
  EXPECT_EQ("1", v["UTAB_comp_1"]);
  EXPECT_EQ("&lowast;", v["UTAB_VLan_1"]);
  EXPECT_EQ("3:42", v["UTAB_VLan_2"]);
  EXPECT_EQ("&mdash;", v["UTAB_VLan_3"]);
  EXPECT_EQ("1", v["UTAB_poff_3"]);
  EXPECT_EQ("Port deactivated", v["UTAB_devs_3"]);
  EXPECT_EQ("Port deactivated", v["SLOTHDR_3"]);
  // On a product without compression no port is marked compressed.
  features->setValue(static_cast<int32_t>(kFeatureAccessControl | 0x20000));
  EXPECT_EQ(0u, portTable("/device/usb.html").count("UTAB_comp_1"));
}

} // namespace
