// The instance name the mDNS responder ("Bonjour") answers with, for the
// pages that show it.
#pragma once

#include <string>

namespace vym::netsvc {

// The instance name in use, also after a conflict renamed it; "" while no
// responder has probed a name. A copy, safe to read from any thread.
std::string mdnsCurrentName();

} // namespace vym::netsvc
