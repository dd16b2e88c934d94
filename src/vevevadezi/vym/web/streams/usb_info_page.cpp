/*
 * Serves the USB information page. usbInfoPage writes the per-port usage table straight into a new
 * HtmlStream before launching it. The launched body then lets the USB server write its device
 * table through StreamSink into the same stream.
 */
#include "vevevadezi/vym/web/streams/usb_info_page.h"

#include <algorithm>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/text/text_sink.h"
#include "vevevadezi/vym/usbsrv/device_events.h"
#include "vevevadezi/vym/usbsrv/usb_device_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

// The USB server writes its table into a text sink; this one is the stream.
class StreamSink : public text::TextSink {
public:
  explicit StreamSink(runtime::HtmlStream &stream) : stream_(stream) {}
  bool write(const char *data, size_t length) override {
    // Reports success only when the stream's write returns 0.
    return stream_.write(data, static_cast<int>(length)) == 0;
  }

private:
  runtime::HtmlStream &stream_;
};

void usbInfoBody(runtime::HtmlStream &stream) {
  StreamSink sink(stream);
  usbsrv::streamUsbDeviceTable(sink);
}

} // namespace

void writePortUsageTable(runtime::HtmlStream &stream, int ports) {
  // Ports beyond usbsrv::kMaxBoxPorts are never listed, whatever the product reports.
  ports = std::min(ports, usbsrv::kMaxBoxPorts);
  stream.printf("<TABLE BORDER=\"2\" WIDTH=\"100%%\" CELLPADDING=\"2\"><tbody>\n<tr><td>Devs/Slot");
  for (int port = 1; port <= ports; ++port)
    stream.printf("<td>%d", port);
  stream.printf("</tr>\n<tr><td>attached");
  for (int port = 1; port <= ports; ++port)
    stream.printf("<td>%d", usbsrv::portUsage(port - 1) / 100);
  stream.printf("</tr>\n<tr><td>connected");
  for (int port = 1; port <= ports; ++port)
    stream.printf("<td>%d", usbsrv::portUsage(port - 1) % 100);
  stream.printf("</tr></tbody></TABLE><br>\n");
}

int usbInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  runtime::HtmlStream *stream = new runtime::HtmlStream("Usb Info");
  // The table is a few hundred bytes: the empty pipe takes it whole before
  // anyone reads.
  writePortUsageTable(*stream, static_cast<int>(config::productInfo().usb_ports_phy));
  return runtime::HtmlStream::launch(stream, usbInfoBody);
}

void installStreamPages() {
  // Only the USB page is installed here.
  setPageHandler(PageHandlerId::usbInfoPage, usbInfoPage);
}

} // namespace vym::web
