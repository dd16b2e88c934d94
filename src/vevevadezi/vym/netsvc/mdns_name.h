// The names the mDNS responder ("Bonjour") answers with: the instance name
// for the pages that show it, the host name for the web server, which takes
// requests for "<host name>.local".
#pragma once

#include <string>

namespace vym::netsvc {

// The instance name in use, also after a conflict renamed it; "" while no
// responder runs or none has probed a name yet. A copy, safe to read from any thread.
std::string mdnsCurrentName();

// The host label the responder answers for (without ".local"); "" while no
// responder runs. A copy, safe to read from any thread.
std::string mdnsHostName();

} // namespace vym::netsvc
