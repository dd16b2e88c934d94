// The pages of the content image expanded by the template engine against the
// device: every page row served from a file has one, each comes out whole,
// and the form pages show their notes and errors where they belong.
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../pages/page_fakes.h"
#include "german_catalogue.h"
#include "support/temp_root.h"
#include "support/test_certs.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/cert_store.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_settings_source.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/string_param.h"
#include "vevevadezi/vym/web/forms/cert_pages.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/ssl_page.h"
#include "vevevadezi/vym/web/pages/device_template_host.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/form_fields.h"
#include "vevevadezi/vym/web/template/template_reader.h"

using namespace vym::web;

namespace {

const std::string kTemplates = std::string(VYM_WEB_TEST_DIR) + "/../../content/templates";

class ContentRequest : public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return "en"; }
  std::string metaRefresh() const override {
    return "<meta http-equiv=\"refresh\" content=\"6; URL=/x.html\">";
  }
  VariableStore store;
};

// A request whose page is built as the server builds it: the page's handler
// fills its variables, then the template is expanded with them.
class ServedRequest : public vym::web::testing::FakeRequest, public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return "en"; }
  std::string metaRefresh() const override { return ""; }
};

// The handlers of the settings pages, installed for one test; the handlers
// installed before come back after it.
class FormHandlers {
public:
  explicit FormHandlers(const PageRegistry &pages) {
    for (int id = 0; id < static_cast<int>(PageHandlerId::count); ++id)
      saved_[id] = pageHandler(static_cast<PageHandlerId>(id));
    installFormHandlers(pages);
  }
  ~FormHandlers() {
    for (int id = 0; id < static_cast<int>(PageHandlerId::count); ++id)
      setPageHandler(static_cast<PageHandlerId>(id), saved_[id]);
  }
  FormHandlers(const FormHandlers &) = delete;
  FormHandlers &operator=(const FormHandlers &) = delete;

private:
  PageHandler saved_[static_cast<int>(PageHandlerId::count)] = {};
};

class ContentPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    vym::params::setParamTable(table.get());
    vym::params::installParamSettingsSource();
    registry = std::make_unique<DevicePageRegistry>(*table, 0);
    host = std::make_unique<DeviceTemplateHost>(*registry);
    root.makeDir("/romfs");
    ASSERT_EQ(0, symlink(kTemplates.c_str(), root.host("/romfs/templates").c_str()));
  }
  void TearDown() override {
    vym::config::setSettingsSource(nullptr);
    vym::params::setParamTable(nullptr);
  }

  // The product has every feature the pages ask for.
  void enableEveryFeature() {
    auto *features = vym::params::paramAs<vym::params::IntParam>(table->findIncludingHidden("sw_features"));
    ASSERT_NE(nullptr, features);
    features->setValue(-1);
  }

  // The page of an appliance path expanded as the server does; "" when the
  // image has no such file.
  std::string page(const char *path, TemplateContext &request) {
    std::string text;
    if (!host->readFile(std::string("/romfs/templates") + path, text)) {
      return "";
    }
    std::vector<char> block(text.size() + 0xE000 + TemplateReader::kOverrunReserve);
    TemplateReader reader(request, *host, text);
    int n = reader.expand(block.data(), block.data() + text.size() + 0xE000, VariableStore::kNoIndex,
                          TemplateReader::kNoStop);
    return n > 0 ? std::string(block.data(), static_cast<size_t>(n)) : "";
  }

  TempRoot root;
  std::unique_ptr<vym::params::ParamTable> table;
  std::unique_ptr<DevicePageRegistry> registry;
  std::unique_ptr<DeviceTemplateHost> host;
};

bool servedFromFile(const PageEntry &row) {
  std::string path = row.path;
  return row.kind == PageKind::Template && path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0;
}

TEST_F(ContentPagesTest, EveryTemplatePageExpandsWhole) {
  std::vector<const char *> paths{"/wait4.html", "/redirector.html"};
  for (int i = 0; i < kDevicePageCount; ++i) {
    if (servedFromFile(kDevicePages[i])) {
      paths.push_back(kDevicePages[i].path);
    }
  }
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    ContentRequest request;
    std::string shown = page(path, request);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(std::string::npos, shown.find("</html>"));
    EXPECT_EQ(std::string::npos, shown.find("M(\""));
    EXPECT_EQ(std::string::npos, shown.find("OVERRUN"));
    EXPECT_EQ(std::string::npos, shown.find("{./"));
    // Without it a browser asks for "/favicon.ico" on every view.
    EXPECT_NE(std::string::npos,
              shown.find("<link rel=\"icon\" type=\"image/png\" href=\"/pics/icon.png\">"));
  }
}

// The link targets between the first `open` and the following `close`.
std::set<std::string> linksIn(const std::string &page, const std::string &open, const std::string &close) {
  size_t from = page.find(open);
  size_t to = from == std::string::npos ? from : page.find(close, from);
  std::set<std::string> links;
  if (to == std::string::npos)
    return links;
  std::string part = page.substr(from, to - from);
  const std::regex href("href=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), href); it != std::sregex_iterator(); ++it)
    links.insert((*it)[1]);
  return links;
}

// Every link and form of every page leads somewhere: a page of the table or a
// file of the image. No button is offered whose target would answer 404.
TEST_F(ContentPagesTest, EveryLinkAndFormOfThePagesLeadsToAPageOrAFile) {
  enableEveryFeature();
  std::set<std::string> rows;
  for (int i = 1; i < kDevicePageCount; ++i)
    rows.insert(kDevicePages[i].path);
  const std::regex suffix("_[a-z][a-z](\\.html)$");
  const std::regex target("(?:href|action|src)=\"(/[^\"?#]*)");
  int checked = 0;
  for (int i = 0; i < kDevicePageCount; ++i) {
    if (!servedFromFile(kDevicePages[i]))
      continue;
    ContentRequest request;
    std::string shown = page(kDevicePages[i].path, request);
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), target); it != std::sregex_iterator();
         ++it) {
      // A language suffix selects the language of the same page.
      std::string path = std::regex_replace(std::string((*it)[1]), suffix, "$1");
      std::string file = kTemplates + path;
      bool exists = access(file.c_str(), R_OK) == 0 || access((file + "index.html").c_str(), R_OK) == 0;
      EXPECT_TRUE(rows.count(path) == 1 || exists) << kDevicePages[i].path << " leads to " << path;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// A product lacking a feature has no page for it: the site map offers what
// the menu offers, whatever the product has.
TEST_F(ContentPagesTest, SiteMapLinksWhatTheMenuLinks) {
  using vym::params::ParamFlags;
  const uint32_t masks[] = {0, ParamFlags::FeatWlan | ParamFlags::FeatMail,
                            ParamFlags::FeatIp4Vlan | ParamFlags::FeatAccessControl, 0xffffffffu};
  auto *features = vym::params::paramAs<vym::params::IntParam>(table->findIncludingHidden("sw_features"));
  ASSERT_NE(nullptr, features);
  for (uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    features->setValue(static_cast<int32_t>(mask));
    ContentRequest request;
    std::string shown = page("/sitemap.html", request);
    std::set<std::string> menu = linksIn(shown, "<nav", "</nav>");
    std::set<std::string> map = linksIn(shown, "<main>", "</main>");
    EXPECT_GT(map.size(), 10u);
    EXPECT_EQ(menu, map);
    EXPECT_EQ((mask & ParamFlags::FeatWlan) != 0, map.count("/network/wlan.html") == 1);
    EXPECT_EQ((mask & ParamFlags::FeatSdCard) != 0, map.count("/maintenance/sdcard.html") == 1);
  }
}

// Every Wi-Fi setting a person may change has its field in the form; a
// network found by a scan offers its settings to copy into it.
TEST_F(ContentPagesTest, WifiPageHasAFieldForEverySettingAndOffersScannedNetworks) {
  ContentRequest request;
  std::string shown = page("/network/wlan.html", request);
  size_t form = shown.find("<form method=\"post\" action=\"/network/wlan.html\" id=\"wlanform\">");
  ASSERT_NE(std::string::npos, form) << shown;
  std::string fields = shown.substr(form, shown.find("</form>", form) - form);
  EXPECT_NE(std::string::npos, fields.find("name=\"action\" value=\"set\""));
  int settings = 0;
  for (int i = 0; i < table->count(); ++i) {
    const vym::params::Param *p = table->at(i);
    if (!p->hasAnyFlag(vym::params::ParamFlags::FeatWlan) || p->hasAnyFlag(vym::params::ParamFlags::ReadOnly))
      continue;
    ++settings;
    EXPECT_NE(std::string::npos, fields.find(std::string("name=\"") + p->name() + "\"")) << p->name();
    EXPECT_NE(std::string::npos, fields.find(std::string("<label for=\"") + p->name() + "\"")) << p->name();
  }
  EXPECT_GE(settings, 10);
  EXPECT_NE(std::string::npos, shown.find("No network found yet.")) << shown;

  request.store.setVar("wifilname#", "2");
  request.store.setVar("wifilname_1", "Lab");
  request.store.setVar("wifilset_1", "&#39;Lab&#39;,6,0,5");
  request.store.setVar("wifilname_2", "Hall");
  request.store.setVar("wifilset_2", "&#39;Hall&#39;,0,1,0");
  shown = page("/network/wlan.html", request);
  EXPECT_EQ(std::string::npos, shown.find("No network found yet.")) << shown;
  EXPECT_NE(std::string::npos, shown.find("onclick=\"copyNetwork(&#39;Lab&#39;,6,0,5)\">Lab</button>"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("onclick=\"copyNetwork(&#39;Hall&#39;,0,1,0)\">Hall</button>"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("function copyNetwork(ssid, security, adhoc, channel) {")) << shown;
  EXPECT_NE(std::string::npos, shown.find("name=\"scanNow\" value=\"1\"")) << shown;
}

// The form as a fresh device shows it is accepted as it stands: every value
// it would send passes its parameter's check (the selected option, else the
// first, as a browser sends it).
TEST_F(ContentPagesTest, WifiFormAsShownIsAccepted) {
  ContentRequest request;
  std::string shown = page("/network/wlan.html", request);
  size_t form = shown.find("id=\"wlanform\"");
  ASSERT_NE(std::string::npos, form);
  std::string fields = shown.substr(form, shown.find("</form>", form) - form);
  std::vector<std::pair<std::string, std::string>> sent;
  const std::regex input(
      "<input type=\"(?:text|number|password)\" id=\"[^\"]*\" name=\"([^\"]*)\" value=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), input); it != std::sregex_iterator();
       ++it)
    sent.emplace_back((*it)[1], (*it)[2]);
  const std::regex select("<select id=\"[^\"]*\" name=\"([^\"]*)\">(.*?)</select>");
  const std::regex selected("<option value=\"([^\"]*)\" selected>");
  const std::regex first("<option value=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), select); it != std::sregex_iterator();
       ++it) {
    std::string options = (*it)[2];
    std::smatch m;
    if (std::regex_search(options, m, selected) || std::regex_search(options, m, first))
      sent.emplace_back((*it)[1], m[1]);
  }
  EXPECT_EQ(sent.size(), 10u);
  for (const auto &[name, value] : sent) {
    const vym::params::Param *p = table->find(name.c_str());
    ASSERT_NE(nullptr, p) << name;
    EXPECT_EQ(1, p->validate(value.c_str())) << name << " = " << value;
  }
}

// The device's own words on a German page: a list row the catalogue keeps
// in English, and the cell of a service without a TLS connection.
TEST_F(ContentPagesTest, DeviceWordsShowInThePagesLanguage) {
  GermanPages german(root);
  ASSERT_NE(0, table->find("ip_setby")->store("pfile", -1));
  ContentRequest request;
  std::string shown = page("/start.html", request);
  EXPECT_NE(std::string::npos, shown.find("<td>Parameterdatei</td>")) << shown;
  EXPECT_EQ("[Fehler]", serviceTlsCells("", false));
}

TEST_F(ContentPagesTest, NotesAndErrorsShowWhereTheyBelong) {
  struct Case {
    const char *name;
    const char *path;
    const char *var; // set before the page is expanded
    const char *value;
    const char *shown; // what the page then holds
  } cases[] = {
      {"field error beside its field", "/network/dns.html", "FormErr_dns_primary", "Invalid value",
       "name=\"dns_primary\" value=\"0.0.0.0\" inputmode=\"decimal\"><span class=\"err\">Invalid "
       "value</span>"},
      {"form error on top", "/network/dns.html", "FormErr", "One or more",
       "<p class=\"err\" role=\"alert\">One or more</p>"},
      {"change noted", "/device/time.html", "HeadInfo", "Parameters have been changed.",
       "<p class=\"info\" role=\"status\">Parameters have been changed.</p>"},
      {"waiting message", "/wait4.html", "DisplayMsg", "The device is restarting.",
       "<p class=\"info\" role=\"status\">The device is restarting.</p>"},
      {"refused login", "/index.html", "ErrMsg", "Invalid session key",
       "<p class=\"err\" role=\"alert\">Invalid session key</p>"},
      {"stored password masked", "/security/http.html", "AdmPwd", "****",
       "type=\"password\" id=\"admin_pwd\" name=\"admin_pwd\" value=\"****\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ContentRequest request;
    request.store.setVar(c.var, c.value);
    std::string shown = page(c.path, request);
    EXPECT_NE(std::string::npos, shown.find(c.shown)) << shown;
  }
}

// The status values the handlers set, each in its labelled row.
TEST_F(ContentPagesTest, StatusValuesShowInTheirLabelledRows) {
  struct Case {
    const char *name;
    const char *path;
    std::vector<std::pair<const char *, const char *>> vars;
    const char *shown;
  } cases[] = {
      {"next mailbox poll",
       "/network/email.html",
       {{"emails_next", "42"}},
       "<th>Next mailbox check in (seconds)</th><td>42</td>"},
      {"last smtp error",
       "/network/email.html",
       {{"emails_outerr", "RCPT failed"}},
       "<th>Outgoing mail: last error</th><td>RCPT failed</td>"},
      {"check now button",
       "/network/email.html",
       {},
       "<input type=\"hidden\" name=\"checknow\" value=\"1\">"},
      {"trap counter",
       "/device/notify.html",
       {{"NotieSOk_2", "5"}, {"NotieSKo_2", "1"}, {"TrapsOut_2", "---"}},
       "<th>Recipient 2</th><td>5</td><td>1</td><td>---</td>"},
      {"dhcp lease",
       "/network/ipv4.html",
       {{"DhcpHaveLease", "1"}, {"DhcpLease", "  1/00/00"}},
       "<th>Lease time (days/hours/minutes)</th><td>  1/00/00</td>"},
      {"no lease, no lease table", "/network/ipv4.html", {{"DhcpLease", "  1/00/00"}}, "!Lease time"},
      {"usb server tls",
       "/security/ssl.html",
       {{"KivSSL", "TLSv1.3 </td><td> TLS_AES_128_GCM_SHA256"}},
       "<th>Last USB client</th><td>TLSv1.3 </td><td> TLS_AES_128_GCM_SHA256</td>"},
      {"pop3 tls on the details",
       "/security/details.html",
       {{"Pop3SSL", "[Error]"}},
       "<th>Last POP3 connection</th><td>[Error]</td>"},
      {"devices of a port",
       "/security/devacc.html",
       {{"VendProds_3", "fff0:0001 "}},
       "<legend>Port 3</legend>\n<p>Devices plugged in (vendor:product): fff0:0001 </p>"},
      {"port without devices", "/security/devacc.html", {}, "!Devices plugged in"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ContentRequest request;
    for (const auto &[name, value] : c.vars) {
      request.store.setVar(name, value);
    }
    std::string shown = page(c.path, request);
    if (c.shown[0] == '!') {
      EXPECT_EQ(std::string::npos, shown.find(c.shown + 1)) << shown;
    } else {
      EXPECT_NE(std::string::npos, shown.find(c.shown)) << shown;
    }
  }
}

TEST_F(ContentPagesTest, RootChoiceSelectsTheLinkedRoot) {
  ContentRequest request;
  request.store.setVar("Root#", "2");
  request.store.setVar("Root_1", "---");
  request.store.setVar("Root_2", "Lab");
  request.store.setVar("OHash_2", "0a0a0a0a");
  request.store.setVar("EAProot_2", "1");
  std::string shown = page("/security/authentication.html", request);
  EXPECT_NE(
      std::string::npos,
      shown.find(
          "<option value=\".0\">---</option><option value=\"0a0a0a0a.0\" selected>Lab</option></select>"))
      << shown;
}

TEST_F(ContentPagesTest, ValuesFromOutsideShowAsText) {
  ASSERT_NE(0, table->find("sys_name")->set("<script>x</script>\"{a}"));
  for (const char *path : {"/start.html", "/device/description.html"}) {
    SCOPED_TRACE(path);
    ContentRequest request;
    std::string shown = page(path, request);
    EXPECT_EQ(std::string::npos, shown.find("<script>x")) << shown;
    EXPECT_NE(std::string::npos, shown.find("&lt;script&gt;x&lt;/script&gt;&quot;{a}"));
  }
}

// Every parameter that takes the text holds markup, quotes and a brace; no
// page of the image may show any of it raw.
TEST_F(ContentPagesTest, ParameterTextsShowAsTextOnEveryPage) {
  const char *payload = "<script>x</script>\"{a}'";
  int taken = 0;
  for (int i = 0; i < table->count(); ++i) {
    vym::params::Param *param = table->at(i);
    if (!param->isHidden() && param->validate(payload) == 1) {
      param->store(payload, -1);
      ++taken;
    }
  }
  ASSERT_GT(taken, 0);
  bool shownSomewhere = false;
  for (int i = 0; i < kDevicePageCount; ++i) {
    if (!servedFromFile(kDevicePages[i])) {
      continue;
    }
    SCOPED_TRACE(kDevicePages[i].path);
    ContentRequest request;
    std::string shown = page(kDevicePages[i].path, request);
    EXPECT_EQ(std::string::npos, shown.find("<script>x")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("x</script>\"")) << shown;
    shownSomewhere |= shown.find("&lt;script&gt;x&lt;/script&gt;&quot;{a}") != std::string::npos;
  }
  EXPECT_TRUE(shownSomewhere);
}

TEST_F(ContentPagesTest, CheckBoxesAndListsShowTheStoredValue) {
  ASSERT_NE(0, table->find("dns")->set("off"));
  ContentRequest request;
  std::string dns = page("/network/dns.html", request);
  EXPECT_NE(std::string::npos,
            dns.find("<input type=\"hidden\" name=\"__dns\" value=\"off\"><input type=\"checkbox\" "
                     "id=\"dns\" name=\"dns\" value=\"on\">"))
      << dns;
  ASSERT_NE(0, table->find("dns")->set("on"));
  dns = page("/network/dns.html", request);
  EXPECT_NE(std::string::npos, dns.find("name=\"dns\" value=\"on\" checked>")) << dns;
  std::string time = page("/device/time.html", request);
  EXPECT_NE(std::string::npos, time.find(" selected>")) << time;
}

// Every Secret parameter of the catalogue (every feature on) has a field on
// the pages as the server builds them (the page's handler, then its
// template), and each such field shows the mask, never the stored text. The
// mask posted back passes the form's check and keeps the value.
TEST_F(ContentPagesTest, EverySecretFieldShowsTheMaskNeverTheStoredText) {
  enableEveryFeature();
  std::map<std::string, std::string> secrets; // name: the stored text
  std::set<std::string> families;             // the names without their index
  for (int i = 0; i < table->count(); ++i) {
    vym::params::Param *p = table->at(i);
    if (p->isHidden() || !p->hasAnyFlag(vym::params::ParamFlags::Secret))
      continue;
    std::string text = std::string("Clear-") + p->name();
    ASSERT_NE(0, p->set(text.c_str())) << p->name();
    secrets[p->name()] = text;
    std::string family = p->name();
    families.insert(family.substr(0, family.find_last_not_of("0123456789") + 1));
  }
  ASSERT_GE(secrets.size(), 10u);

  FormHandlers handlers(*registry);
  std::map<std::string, std::vector<std::string>> shown; // field name: the values shown
  const std::regex field("<input\\b[^>]*\\bname=\"([^\"]*)\" value=\"([^\"]*)\"");
  for (int i = 0; i < kDevicePageCount; ++i) {
    std::string text;
    if (!servedFromFile(kDevicePages[i]) ||
        !host->readFile(std::string("/romfs/templates") + kDevicePages[i].path, text))
      continue;
    bool hasSecretField = false;
    for (const std::string &family : families)
      hasSecretField |= text.find("name=\"" + family) != std::string::npos;
    if (!hasSecretField)
      continue;
    SCOPED_TRACE(kDevicePages[i].path);
    ServedRequest request;
    request.page = i;
    ASSERT_EQ(1, registry->callHandler(i, request));
    std::string built = page(kDevicePages[i].path, request);
    for (const auto &[name, clear] : secrets)
      EXPECT_EQ(std::string::npos, built.find(clear)) << name << " in clear:\n" << built;
    for (auto it = std::sregex_iterator(built.begin(), built.end(), field); it != std::sregex_iterator();
         ++it)
      shown[(*it)[1]].push_back((*it)[2]);
  }
  for (const auto &[name, clear] : secrets) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, shown.count(name)) << "no field";
    for (const std::string &value : shown[name])
      EXPECT_EQ(vym::params::StringParam::kMask, value);
    std::string posted = name + "=****";
    EXPECT_TRUE(FormFields(posted).refusedFields(*table).empty());
    EXPECT_NE(0, table->find(name.c_str())->set(vym::params::StringParam::kMask));
    EXPECT_EQ(clear, table->find(name.c_str())->fileText());
  }
}

// The certificate pages show the fields of the file their handler loaded,
// through the "cert" variables: the subject and issuer, the validity as
// entered, the key size and the fingerprints as openssl prints them.
TEST_F(ContentPagesTest, CertificatePagesShowTheFieldsOfTheLoadedFile) {
  TestCerts certs;
  TestCerts::Pair ca = certs.selfSigned("ca", "rsa:2048", "/C=DE/O=Lab CA/CN=Lab Root");
  TestCerts::Pair leaf = certs.signedBy("leaf", ca, "/C=DE/L=Town/O=Lab <&>/CN=box.lab");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  installCertPages(*registry);
  root.write("/flash/cert_fsrv.pem", readWholeFile(leaf.cert));
  ASSERT_EQ(1, vym::maint::loadCertFields(4, nullptr, -1));
  ContentRequest request;
  std::string shown = page("/security/showforg.html", request);
  std::string sha1 = TestCerts::x509(leaf.cert, "-fingerprint -sha1");
  sha1 = sha1.substr(sha1.find('=') + 1, 59);
  for (const std::string &row :
       {std::string("<tr><th>Common name</th><td>box.lab</td></tr>"),
        std::string("<tr><th>Organization</th><td>Lab &lt;&amp;&gt;</td></tr>"),
        std::string("<tr><th>Locality</th><td>Town</td></tr>"),
        std::string(
            "<h2>Issuer</h2>\n<table class=\"status cert\">\n<tr><th>Common name</th><td>Lab Root</td></tr>"),
        std::string("<tr><th>Key length (bits)</th><td>1024</td></tr>"),
        "<tr><th>SHA-1 fingerprint</th><td class=\"hex\">" + sha1 + "</td></tr>"}) {
    EXPECT_NE(std::string::npos, shown.find(row)) << row << "\n" << shown;
  }
  EXPECT_EQ(std::string::npos, shown.find("internal error")) << shown;

  // A request shows its PEM text and no issuer.
  TestCerts::Pair req = certs.request("req", "rsa:1024", "/C=DE/O=Lab/CN=req.lab");
  root.write("/flash/cert_req.pem", readWholeFile(req.cert));
  ASSERT_EQ(1, vym::maint::loadCertFields(6, nullptr, -1));
  ContentRequest requestPage;
  shown = page("/security/showrequ.html", requestPage);
  EXPECT_NE(std::string::npos, shown.find("<tr><th>Common name</th><td>req.lab</td></tr>")) << shown;
  EXPECT_NE(std::string::npos, shown.find("<pre class=\"pem\">-----BEGIN CERTIFICATE REQUEST-----")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("<h2>Issuer</h2>")) << shown;
  vym::maint::releaseCertFields();
}

// The overview names each file's state from the files present, and each CA
// row links its own page with its hash and row number.
TEST_F(ContentPagesTest, CertificateOverviewShowsStatesAndTheCaRows) {
  TestCerts certs;
  TestCerts::Pair self = certs.selfSigned("self", "rsa:1024", "/CN=self");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  installCertPages(*registry);
  root.write("/flash/cert_pkey.pem", readWholeFile(self.key));
  root.write("/flash/cert_srv.pem", readWholeFile(self.cert));
  ContentRequest request;
  request.store.setVar("CAcerts#", "2");
  request.store.setVar("CAcertCN_1", "Lab Root");
  request.store.setVar("CAcertOHash_1", "0a1b2c3d");
  request.store.setVar("CAcertRoot_1", "&radic;");
  request.store.setVar("CAcertCN_2", "Lab Sub");
  request.store.setVar("CAcertOHash_2", "4e5f6a7b");
  std::string shown = page("/security/certificate.html", request);
  EXPECT_NE(std::string::npos,
            shown.find("<tr><td>Self-signed certificate</td><td>installed</td><td class=\"actions\"><a "
                       "class=\"button\" href=\"/security/showcert.html\">"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("<input type=\"hidden\" name=\"delete_cert\" value=\"1\">"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("<tr><td>Imported certificate</td><td>missing</td>")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("name=\"delete_forg\"")) << "nothing to delete\n" << shown;
  EXPECT_NE(std::string::npos,
            shown.find("<tr><td>1</td><td><a href=\"/security/showca.html?name=0a1b2c3d&amp;no=1\">Lab "
                       "Root</a></td><td class=\"hex hash\">0a1b2c3d</td><td></td><td class=\"hex "
                       "hash\"></td><td>&radic;</td>"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("name=\"delete_ca\" value=\"4e5f6a7b\"")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("<tr><td>3</td>")) << shown;
  vym::maint::releaseCertFields();
}

// The progress page shows the percent in the bar and its label, and the
// writer's result only when there is one.
TEST_F(ContentPagesTest, UpdateProgressShowsThePercentAndTheResult) {
  ContentRequest request;
  request.store.setVar("DonePerCent", "42");
  request.store.setVar("DisplayMsg", "Update in progress: 42&#37; done. Please wait...");
  std::string shown = page("/maintenance/updater.html", request);
  EXPECT_NE(std::string::npos, shown.find("<progress id=\"progress\" max=\"100\" value=\"42\">")) << shown;
  EXPECT_NE(std::string::npos, shown.find("role=\"status\">Update in progress: 42&#37; done.")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("<th>Result</th>")) << shown;
  request.store.setVar("FlasherInfo", "Error:101 Done:32");
  shown = page("/maintenance/update.html", request);
  EXPECT_NE(std::string::npos, shown.find("<tr><th>Last result</th><td>Error:101 Done:32</td></tr>"))
      << shown;
  EXPECT_NE(std::string::npos,
            shown.find("action=\"/maintenance/updatecheck.html\" enctype=\"multipart/form-data\""))
      << shown;
}

} // namespace

// Every text the pages translate has its entry in the German and the English
// catalogue, so no page shows a label in the wrong language.
TEST(ContentCatalogues, EveryTextOfThePagesHasAnEntryInEachCatalogue) {
  const std::string source = std::string(VYM_WEB_TEST_DIR) + "/../..";
  for (const char *language : {"de", "en"}) {
    SCOPED_TRACE(language);
    std::string cmd = "python3 '" + source + "/tools/extract-web-texts' --extra '" + source +
                      "/content/po/daemon-texts.txt' --check '" + source + "/content/po/" + language +
                      ".po' '" + source + "/content/templates' >/dev/null";
    EXPECT_EQ(0, system(cmd.c_str())) << cmd;
  }
}
