// The devices on a USB port as the access page shows them.
#pragma once

#include <string>

#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::web {

// The vendor and product ids ("%04x:%04x ") of every device plugged into port
// (present or in use), in row order; "" when none.
std::string portVendorProducts(int port);
// "VendProds_<p>" for each physical port p that has a device.
void setVendProdVars(VariableStore &vars);

} // namespace vym::web
