// The web server's entry for start-up.
#pragma once

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::web {

// Creates and starts "HTTPD" on the interface (detached, default stack);
// false when it could not start. Both ports negative: the task reports that
// and ends at once.
bool startHttpServer(int httpPort, int httpsPort, net::NetInterface *iface);

} // namespace vym::web
