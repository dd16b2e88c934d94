// The page handlers of the server core that are built so far.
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

// Installs the handlers above in the page table.
void installServerPageHandlers();

} // namespace vym::web
