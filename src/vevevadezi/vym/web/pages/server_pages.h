// The page handlers of the server core: the parameter list and the parameter
// upload, and the answer pages they show.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

// "/maintenance/showparams.html": "params#" = the number of parameters in the
// parameter list (neither hidden, read-only nor kept from SNMP), which the
// template shows through "paramsname_" and "paramsvalue_". Returns 1.
int showParamsPage(PageRequest &request, const params::ParamTable &table);
// The same over the daemon's parameter table.
int showParamsPage(PageRequest &request);

// The answer pages of the configuration forms that the handlers here use: a
// message on the waiting page, and the page of a device restart. Installed by
// the forms; without them the handlers fail (the request gets 500).
struct MessagePages {
  int (*showMessage)(PageRequest &request, const char *message);
  int (*restartPage)(PageRequest &request);
};
void setMessagePages(const MessagePages &pages);

// The messages of the parameter upload (translated when shown).
inline constexpr const char *kInvalidParamFile =
    "Invalid parameter file. No parameters have been changed. The device is restarting.";
inline constexpr const char *kParamsChanged = "Parameters are changed. Please wait.";

// "/maintenance/setparams.cgi": loads an uploaded parameter file; what the
// changes need decides the answer: the restart page for a reboot, else a
// message (after telling the services of a change that restarts them).
int setParamsPage(PageRequest &request, params::ParamTable &table);

// Installs the handlers above in the page table.
void installServerPageHandlers();

} // namespace vym::web
