// The page registry and the template engine behind request dispatch: the
// device's page table answers which page a path is and who may see it, and
// the template engine expands the pages for the request.
#pragma once

#include "vevevadezi/vym/web/dispatch/page_source.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

class DevicePageRegistry;

// Builds the registry over the device's page table for the product and the
// parameter table, installs it and the template engine for dispatch, and the
// handlers of the server's own pages and of the settings forms. Once at start;
// everything lives for the rest of the process.
void installDevicePages(params::ParamTable &table, unsigned productId);
// Saves the login sessions for the next start of the daemon (at its stop);
// 1 when they were written.
int saveWebSessions();

} // namespace vym::web
