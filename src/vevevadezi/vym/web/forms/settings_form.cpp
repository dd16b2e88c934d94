#include "vevevadezi/vym/web/forms/settings_form.h"

#include <string.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/dhcp_lease_vars.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

bool asksToSet(const PageRequest &request) {
  const char *action = request.form().getFormVar("action");
  return action != nullptr && strcmp(action, "set") == 0;
}

bool isOff(const params::ParamTable &table, const char *name) {
  const params::Param *param = table.findIncludingHidden(name);
  return param != nullptr && param->isOff();
}

// The address was typed on this form, or the protocol it came from is off:
// from now on it is the one set over the web.
void correctAddressOrigin(params::ParamTable &table) {
  params::Param *setBy = table.findIncludingHidden("ip_setby");
  const params::Param *address = table.findIncludingHidden("ip_addr");
  if (setBy == nullptr || address == nullptr) {
    return;
  }
  std::string origin = setBy->fileText();
  bool fromOff =
      (origin == "dhcp" && isOff(table, "ip_dhcp")) || (origin == "bootp" && isOff(table, "ip_bootp"));
  if (address->isModified() || fromOff) {
    setBy->store("http", -1);
  }
}

// The text at a refused field: what is wrong where the field's label does
// not tell.
const char *fieldRefusal(const std::string &name) {
  return name == "auth_wpa_addon" ? kSupplicantSettingRefused : kFieldRefused;
}

} // namespace

bool markRefusedFields(PageRequest &request, const params::ParamTable &table) {
  std::vector<std::string> refused = request.form().refusedFields(table);
  if (refused.empty()) {
    return false;
  }
  VariableStore &vars = request.variables();
  vars.setVar("FormErr", text::getmuText(kFormRefused));
  for (const std::string &name : refused) {
    vars.setVar(("FormErr_" + name).c_str(), text::getmuText(fieldRefusal(name)));
  }
  return true;
}

int answerCommit(PageRequest &request, const FormContext &form, int bits) {
  if (bits & params::ParamAction::Reboot) {
    form.pages.setRefreshToCurrent(request);
    return restartPage(request);
  }
  if (bits & params::ParamAction::Changed) {
    request.variables().setVar("HeadInfo", text::getmuText(kParamsHaveChanged));
  }
  if (bits & params::ParamAction::Restart) {
    form.pages.setRefreshToCurrent(request);
    formEffects().configChanged();
  }
  return 1;
}

int settingsForm(PageRequest &request, const FormContext &form) {
  if (!asksToSet(request) || markRefusedFields(request, form.table)) {
    return 1;
  }
  params::ParamBatch batch;
  if (request.form().applyForm(form.table, nullptr, nullptr) == 0) {
    return 1;
  }
  return answerCommit(request, form, form.table.commit());
}

namespace {

// The configuration road of the IPv4 page: the address origin is corrected
// whenever the form asks to set, even when no field was taken.
int ipv4Road(PageRequest &request, const FormContext &form) {
  if (!asksToSet(request) || markRefusedFields(request, form.table)) {
    return 1;
  }
  params::ParamBatch batch;
  int set = request.form().applyForm(form.table, nullptr, nullptr);
  correctAddressOrigin(form.table);
  if (set == 0) {
    return 1;
  }
  return answerCommit(request, form, form.table.commit());
}

} // namespace

int ipv4Page(PageRequest &request, const FormContext &form) {
  int result = ipv4Road(request, form);
  if (result == 1) {
    setDhcpLeaseVars(request.variables(), form.table);
  }
  return result;
}

} // namespace vym::web
