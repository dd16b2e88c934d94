#include "vevevadezi/vym/web/front/front_pages.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/change_effects.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/front/usb_port_table.h"
#include "vevevadezi/vym/web/pages/login_guard.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/session_table.h"

namespace vym::web {

namespace {

constexpr const char *kStartPage = "/start.html";
constexpr const char *kLoginPage = "/index.html";
constexpr int kDisconnectRefreshSeconds = 3;

std::atomic<void (*)(int)> disconnector{nullptr};
std::atomic<DevicePageRegistry *> installedDevicePages{nullptr};

bool isOn(const params::ParamTable &table, const char *name) {
  const params::Param *p = table.findIncludingHidden(name);
  return p != nullptr && p->isOn();
}

std::string text(const params::ParamTable &table, const char *name) {
  const params::Param *p = table.findIncludingHidden(name);
  return p != nullptr ? p->fileText() : std::string();
}

// Compares the whole of both texts, so the time taken does not tell how much
// of a guess was right.
bool samePassword(const std::string &stored, const char *given) {
  size_t n = strlen(given);
  unsigned diff = static_cast<unsigned>(stored.size() ^ n);
  for (size_t i = 0; i < n; ++i) {
    diff |=
        static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(stored[i % (stored.size() + 1)]);
  }
  return diff == 0;
}

void loginRefused(PageRequest &request, const char *message) {
  request.variables().setVar("ErrMsg", text::getmuText(message));
  request.variables().setVar("LoginFailed", "1");
}

bool isAdministrator(PageRequest &request) {
  const char *adm = request.variables().find("SessAdm");
  return adm != nullptr && strcmp(adm, "1") == 0;
}

void disconnectRequested(PageRequest &request, const FormContext &form) {
  const char *field = request.form().getFormVar("disconnect");
  if (field == nullptr || !isAdministrator(request)) {
    return;
  }
  char *end = nullptr;
  long port = strtol(field, &end, 10);
  long ports = static_cast<long>(config::productInfo().usb_ports_phy);
  if (end == field || *end != '\0' || port < 1 || port > ports) {
    return;
  }
  request.setRefreshTarget(form.pages.currentPagePath(request.pageIndex(), nullptr));
  request.setRefreshDelay(kDisconnectRefreshSeconds);
  if (auto disconnect = disconnector.load()) {
    disconnect(static_cast<int>(port));
  }
}

// "green" or "red" indicators of the power inputs and the network links:
// red is a supply lost on every product. The driver's input bit is set while
// its supply is present; the status display's word has a bit set for each
// supply that failed. A link dot stands for each Ethernet connector the
// product has: a product always on Wi-Fi has none, a product with one
// connector shows no second dot that could never turn green.
void setIndicators(VariableStore &vars) {
  auto colour = [&vars](const char *name, bool green) { vars.setVar(name, green ? "green" : "red"); };
  if (config::productHas(config::kFeatureRelay)) {
    uint32_t inputs = 0;
    if (board::gpioDevice().powerInputs(&inputs)) {
      colour("LeftPow", (inputs & 1) != 0);
      colour("RightPow", (inputs & 2) != 0);
    }
    return;
  }
  config::ProductTraits traits = config::productTraits(config::productInfo().product_id);
  uint32_t link = 0;
  if (!traits.wifiOnly && params::changeEffects().readLinkState(&link)) {
    colour("LeftLink", (link & 0x10) != 0);
    if (traits.twoEthernet)
      colour("RightLink", (link & 1) != 0);
  }
  int power = runtime::displayPort().failedSupplies();
  colour("LeftPow", (power & 2) == 0);
  colour("RightPow", (power & 1) == 0);
}

template <int (*Handler)(PageRequest &, const FormContext &)>
int onDaemonPages(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  DevicePageRegistry *pages = installedDevicePages.load();
  if (table == nullptr || pages == nullptr) {
    return -1;
  }
  return Handler(request, FormContext{*table, *pages});
}

int onLogin(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  DevicePageRegistry *pages = installedDevicePages.load();
  if (table == nullptr || pages == nullptr) {
    return -1;
  }
  return loginPage(request, FormContext{*table, *pages}, pages->sessionTable(), loginGuard());
}

int onExit(PageRequest &request) {
  DevicePageRegistry *pages = installedDevicePages.load();
  return pages != nullptr ? exitPage(request, pages->sessionTable()) : -1;
}

} // namespace

void setFrontPageHooks(const FrontPageHooks &hooks) {
  disconnector.store(hooks.disconnectPort);
}

bool frontPageHooksInstalled() {
  return disconnector.load() != nullptr;
}

int loginPage(PageRequest &request, const FormContext &form, SessionTable &sessions, LoginGuard &guard) {
  if (!isOn(form.table, "sessKeys")) {
    return request.redirect(kStartPage, nullptr);
  }
  const FormFields &fields = request.form();
  const char *action = fields.getFormVar("action");
  if (action == nullptr || strcmp(action, "set") != 0) {
    return 1;
  }
  std::string client = request.clientAddress();
  int wait = guard.waitSeconds(client);
  if (wait > 0) {
    request.variables().setVarf("ErrMsg", text::getmuText(kLoginWait), wait);
    request.variables().setVar("LoginFailed", "1");
    return 1;
  }
  const char *name = fields.getFormVar("name");
  const char *pwd = fields.getFormVar("pwd");
  std::string given = name != nullptr ? name : "";
  int level;
  std::string password;
  if (name != nullptr && given == text(form.table, "admin_name")) {
    level = SessionTable::kAdminLevel;
    password = text(form.table, "admin_pwd");
  } else if (name != nullptr && given == text(form.table, "any_name")) {
    level = SessionTable::kUserLevel;
    password = text(form.table, "any_pwd");
  } else {
    guard.failed(client);
    loginRefused(request, kWrongName);
    return 1;
  }
  if (pwd == nullptr || !samePassword(password, pwd)) {
    guard.failed(client);
    loginRefused(request, kWrongPassword);
    request.variables().setTextVar("LLoginName", given.c_str());
    return 1;
  }
  guard.succeeded(client);
  char key[17] = {};
  if (sessions.login(level, given.c_str(), level, key) < 0) {
    loginRefused(request, kNoLoginSlot);
    return 1;
  }
  // A key given over TLS never goes out over plain HTTP, where anyone on the
  // way could read it.
  std::string cookie = std::string("Set-Cookie: SessKey=") + key + kSessionCookieAttributes +
                       (request.tlsSession() != nullptr ? "; Secure" : "");
  return request.redirect(kStartPage, cookie.c_str());
}

int startPage(PageRequest &request, const FormContext &form) {
  disconnectRequested(request, form);
  VariableStore &vars = request.variables();
  const config::ProductInfo &p = config::productInfo();
  vars.setVarf("SerialNo", "%03d%04d%02d%05d", static_cast<int>(p.hw_project), static_cast<int>(p.year),
               static_cast<int>(p.month), static_cast<int>(p.serial_no));
  setFormattedTime(vars);
  setIndicators(vars);
  return usbPortTable(request, form);
}

int exitPage(PageRequest &request, SessionTable &sessions) {
  std::string key;
  if (sessionKeyFromCookie(request.header("cookie"), key) == CookieKey::Valid &&
      sessions.find(key.c_str(), true) >= 0) {
    sessions.logout(key.c_str());
  }
  request.variables().clear();
  return showPage(request, kLoginPage);
}

int usbPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result == 1) {
    usbPortTable(request, form);
  }
  return result;
}

void installFrontPages(DevicePageRegistry &registry) {
  installedDevicePages.store(&registry);
  using H = PageHandlerId;
  setPageHandler(H::loginPage, onLogin);
  setPageHandler(H::startPage, onDaemonPages<startPage>);
  setPageHandler(H::exitPage, onExit);
  setPageHandler(H::usbPage, onDaemonPages<usbPage>);
}

} // namespace vym::web
