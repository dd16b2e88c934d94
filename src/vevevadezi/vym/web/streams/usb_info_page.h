// "/info/usb": the table of the USB device server, written by a stream task
// ("Usb Info") into the answer's pipe. The table itself comes from the USB
// server: the daemon's wiring installs its writer; until then the page is
// empty.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// Writes the USB table into the stream (on the stream's thread).
using UsbInfoWriter = void (*)(runtime::HtmlStream &stream);
// Null removes the writer.
void setUsbInfoWriter(UsbInfoWriter writer);
bool usbInfoWriterInstalled();

// Starts the stream; the handler result (negative when it could not start).
int usbInfoPage(PageRequest &request);

// Installs the handlers of the streamed pages built here.
void installStreamPages();

} // namespace vym::web
