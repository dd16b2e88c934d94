// "/info/usb": the usage counters of the ports, then the USB server's table
// of present and used devices, written by a stream task ("Usb Info") into
// the answer's pipe.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// Writes the usage table into the stream before its task starts, then
// starts it; the handler result (negative when it could not start).
int usbInfoPage(PageRequest &request);
// The usage table of `ports` ports: how many devices were attached (the
// counter / 100) and clients connected (the counter % 100) per port.
void writePortUsageTable(runtime::HtmlStream &stream, int ports);

// Installs the handlers of the streamed pages built here.
void installStreamPages();

} // namespace vym::web
