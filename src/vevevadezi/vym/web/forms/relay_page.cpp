#include "vevevadezi/vym/web/forms/relay_page.h"

#include <string>
#include <vector>

#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/forms/form_pages.h"

namespace vym::web {

namespace {

bool modeIs(const params::ParamTable &table, const char *key) {
  const auto *mode = params::paramAs<params::P3List>(table.find("relay_ctrl"));
  return mode != nullptr && mode->matches(key) != 0;
}

// The events that acted, oldest first.
void setEventList(VariableStore &vars) {
  std::vector<notify::RelayLogRow> rows = notify::relayLogRows();
  int j = 0;
  for (const notify::RelayLogRow &row : rows) {
    vars.setIndexedVar("Eves_", j, text::getmuText(row.text));
    vars.setIndexedVar("EveT_", j, notify::relayTimeText(row).c_str());
    ++j;
  }
  vars.setVarf("Eves#", "%d", j);
}

// What the output is: in "fix" mode what `relay_on` asks for; in the other
// modes the output itself (in "stat" mode an event that opened the relay is
// listed too, so the list alone cannot tell).
void setRelayState(VariableStore &vars, const params::ParamTable &table) {
  const char *state;
  if (modeIs(table, "fix")) {
    const params::Param *on = table.find("relay_on");
    state = on != nullptr && on->isOn() ? "Closed (fixed)" : "Open (fixed)";
  } else {
    state = notify::relayClosed() ? "Closed" : "Open";
  }
  vars.setVar("RelayState", text::getmuText(state));
  vars.setVar("RelayStatOrEve", text::getmuText(modeIs(table, "stat") ? "Status" : "Event"));
}

} // namespace

int relayPage(PageRequest &request, const FormContext &form) {
  if (!config::productHas(kFeatureRelay)) {
    return -1;
  }
  if (request.form().getFormVar("clear") != nullptr) {
    notify::clearRelayEvents();
  } else {
    int result = settingsForm(request, form);
    if (result != 1) {
      return result;
    }
  }
  setEventList(request.variables());
  setRelayState(request.variables(), form.table);
  return 1;
}

} // namespace vym::web
