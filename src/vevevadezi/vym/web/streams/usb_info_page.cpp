#include "vevevadezi/vym/web/streams/usb_info_page.h"

#include <atomic>

#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

std::atomic<UsbInfoWriter> usbInfoWriter{nullptr};

void usbInfoBody(runtime::HtmlStream &stream) {
  if (UsbInfoWriter writer = usbInfoWriter.load()) {
    writer(stream);
  }
}

} // namespace

void setUsbInfoWriter(UsbInfoWriter writer) {
  usbInfoWriter.store(writer);
}

bool usbInfoWriterInstalled() {
  return usbInfoWriter.load() != nullptr;
}

int usbInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("Usb Info"), usbInfoBody);
}

void installStreamPages() {
  setPageHandler(PageHandlerId::usbInfoPage, usbInfoPage);
}

} // namespace vym::web
