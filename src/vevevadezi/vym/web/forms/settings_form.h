// The configuration road of the settings pages: the posted fields are checked,
// stored as one batch, saved, and the services or the device restarted as the
// change needs.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

class PageRegistry;

// The texts of a refused form (translated when shown). "FormErr" holds the
// first for the page, "FormErr_<name>" the second next to each field refused.
inline constexpr const char *kFormRefused =
    "One or more required fields have not been completed or have been completed incorrectly.";
inline constexpr const char *kFieldRefused = "Invalid value";
// The field text of the supplicant's extra setting, whose form the value
// must follow.
inline constexpr const char *kSupplicantSettingRefused = "Write one setting: its name, a blank, its value";
// "HeadInfo" after a change (translated).
inline constexpr const char *kParamsHaveChanged = "Parameters have been changed.";

// What a settings page works on: the parameters and the page table that
// knows the request's own page.
struct FormContext {
  params::ParamTable &table;
  const PageRegistry &pages;
};

// Without the field "action" equal to "set" the page is only shown (1). A form
// in which a field names a parameter that refuses its value stores nothing:
// the page comes again with the errors at their fields. Otherwise every field
// is stored and the batch committed: a reboot gives the restart page (which
// then reloads the form); a change shows "HeadInfo"; a change the services
// must take restarts them, reloading the form. Returns the handler result.
int settingsForm(PageRequest &request, const FormContext &form);

// The IPv4 page: the road above, and the origin of the address (`ip_setby`)
// becomes "http" when the form typed a new address or switched off the
// protocol the address came from. The page then shows the DHCP lease
// (dhcp_lease_vars.h).
int ipv4Page(PageRequest &request, const FormContext &form);

// Marks the refused fields of the request's form (see above); true when there
// was one.
bool markRefusedFields(PageRequest &request, const params::ParamTable &table);
// The answer to a committed batch's ParamAction bits (steps after the commit
// shared by the settings pages).
int answerCommit(PageRequest &request, const FormContext &form, int bits);

} // namespace vym::web
