#include "vevevadezi/vym/web/forms/form_pages.h"

#include <atomic>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/netsvc/mdns_name.h"

#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/web/forms/eap_root.h"
#include "vevevadezi/vym/web/forms/ipv6_page.h"
#include "vevevadezi/vym/web/forms/mail_pages.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/forms/port_devices.h"
#include "vevevadezi/vym/web/forms/relay_page.h"
#include "vevevadezi/vym/web/forms/ssl_page.h"
#include "vevevadezi/vym/web/forms/wlan_page.h"
#include "vevevadezi/vym/web/front/usb_port_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/server_pages.h"

namespace vym::web {

namespace {

// The number of login sessions the device keeps.
constexpr int kSessionSlots = 16;

std::atomic<const PageRegistry *> formPageRegistry{nullptr};

// Runs a handler over the daemon's table and the installed page registry.
template <int (*Handler)(PageRequest &, const FormContext &)>
int onDaemonTable(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  const PageRegistry *pages = formPageRegistry.load();
  if (table == nullptr || pages == nullptr) {
    return -1;
  }
  return Handler(request, FormContext{*table, *pages});
}

} // namespace

// The device's local time in the zone the daemon keeps (not the C library's,
// which knows no zone of ours).
void setFormattedTime(VariableStore &vars) {
  struct tm local {};
  if (!runtime::localTime(runtime::wallClockSeconds(), &local)) {
    return;
  }
  vars.setVarf("current_time", "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d\n", local.tm_year + 1900,
               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

int featureForm(PageRequest &request, const FormContext &form, unsigned feature) {
  if (!config::productHas(feature)) {
    return -1;
  }
  return settingsForm(request, form);
}

int timePage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result == 1) {
    setFormattedTime(request.variables());
  }
  return result;
}

int httpPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result != 1) {
    return result;
  }
  VariableStore &vars = request.variables();
  // The passwords as every secret field shows them: masked. With logins off
  // anyone may read this page; posting the mask back keeps the password.
  for (const char *name : {"any_pwd", "admin_pwd"}) {
    const params::Param *param = form.table.find(name);
    std::string text = param != nullptr ? param->toText() : std::string();
    vars.setTextVar(name[1] == 'n' ? "AnyPwd" : "AdmPwd", text.c_str());
  }
  int admins = 0;
  int users = 0;
  form.pages.countLogins(&admins, &users);
  vars.setVarf("AnyOpenSess", "%d", users);
  vars.setVarf("AdmOpenSess", "%d", admins);
  vars.setVarf("UsedSess", "%d", admins + users);
  vars.setVarf("AvailSess", "%d", kSessionSlots);
  return 1;
}

int devaccPage(PageRequest &request, const FormContext &form) {
  int result = featureForm(request, form, kFeatureAccessControl);
  if (result != 1) {
    return result;
  }
  for (int port = 1; port <= usbsrv::kMaxBoxPorts; ++port) {
    const params::Param *key = form.table.find("kiv_keyval_", 11, port);
    if (key != nullptr) {
      // The key as every secret field shows it: masked. Posting the mask back
      // keeps the stored key, so the page never carries the key itself.
      std::string text = key->toText();
      std::string name = std::string("kiv_keyval_") + std::to_string(port);
      request.variables().setTextVar(name.c_str(), text.c_str());
    }
  }
  setVendProdVars(request.variables());
  return usbPortTable(request, form);
}

int bonjourPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result == 1) {
    // Switched off, no name is in use, also while the responder still ends.
    const params::Param *on = form.table.find("bonjour");
    std::string name = on != nullptr && on->isOn() ? netsvc::mdnsCurrentName() : std::string();
    request.variables().setTextVar("bonjour_current", name.c_str());
  }
  return result;
}

int ip4vlanPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  const char *action = request.form().getFormVar("action");
  bool posted = action != nullptr && strcmp(action, "set") == 0;
  if (result == 1 && posted && config::productHas(kFeatureAccessControl)) {
    if (net::NetInterface *iface = net::activeInterface.load()) {
      iface->setupVlans();
    }
  }
  return result;
}

void installFormHandlers(const PageRegistry &pages) {
  formPageRegistry.store(&pages);
  using H = PageHandlerId;
  setPageHandler(H::settingsForm, onDaemonTable<settingsForm>);
  setPageHandler(H::ipv4Page, onDaemonTable<ipv4Page>);
  setPageHandler(H::ipv6Page, onDaemonTable<ipv6Page>);
  setPageHandler(H::ip4vlanPage, onDaemonTable<ip4vlanPage>);
  setPageHandler(H::bonjourPage, onDaemonTable<bonjourPage>);
  setPageHandler(H::descriptionPage, onDaemonTable<settingsForm>);
  setPageHandler(H::timePage, onDaemonTable<timePage>);
  setPageHandler(H::emailPage, onDaemonTable<emailPage>);
  setPageHandler(H::notifyPage, onDaemonTable<notifyPage>);
  setPageHandler(H::relayPage, onDaemonTable<relayPage>);
  setPageHandler(H::authenticationPage, onDaemonTable<authenticationPage>);
  setPageHandler(H::wlanPage, onDaemonTable<wlanPage>);
  setPageHandler(H::sslPage, onDaemonTable<sslPage>);
  setPageHandler(H::httpPage, onDaemonTable<httpPage>);
  setPageHandler(H::devaccPage, onDaemonTable<devaccPage>);
  setPageHandler(H::restartPage, restartPage);
  setMessagePages(MessagePages{showMessage, restartPage});
}

} // namespace vym::web
