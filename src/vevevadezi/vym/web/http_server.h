// The web server's entry for start-up.
#pragma once

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::web {

class PageTable;
class TemplateExpander;

// Creates and starts "HTTPD" on the interface (detached, default stack);
// false when it could not start. Both ports negative: the task reports that
// and ends at once.
bool startHttpServer(int httpPort, int httpsPort, net::NetInterface *iface);

// The page table and template engine the requests use (see
// web/dispatch/page_source.h); null keeps the defaults.
void installPageSources(PageTable *table, TemplateExpander *expander);

} // namespace vym::web
