/*
 * Registers the /info/ page handlers and implements three of them. The index only fills template
 * variables and returns 1. The directory and file pages stream their body from a separate
 * HtmlFileStream task, and they share streamPath, differing only in stream name, content type and
 * body function.
 */
#include "vevevadezi/vym/web/streams/info_pages.h"

#include <string>
#include <sys/stat.h>

#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/streams/dev_info_page.h"
#include "vevevadezi/vym/web/streams/filter_info_page.h"
#include "vevevadezi/vym/web/streams/net_info_page.h"
#include "vevevadezi/vym/web/streams/stream_bodies.h"
#include "vevevadezi/vym/web/streams/threads_info_page.h"
#include "vevevadezi/vym/web/streams/wlan_info_page.h"

namespace vym::web {

namespace {

constexpr const char *kUsbDevicesFile = "/proc/bus/usb/devices";

int streamPath(PageRequest &request, const char *name, const char *type, runtime::HtmlStream::Body body) {
  request.setContentType(type);
  // The request's raw form text goes through platform::appPath to become the stream's path, which
  // the body later reads back from the HtmlFileStream.
  std::string path = platform::appPath(request.formText());
  return runtime::HtmlStream::launch(new runtime::HtmlFileStream(name, path.c_str()), body);
}

} // namespace

int infoIndexPage(PageRequest &request) {
  char uptime[64];
  text::formatUptime(runtime::tickCount(), uptime, sizeof(uptime));
  request.variables().setTextVar("Alivetime", uptime);
  request.variables().setVarf("Kickoffs", "%d", runtime::KickOff.load());
  struct stat st;
  // If the proc USB list exists, the index links to it as a file; otherwise it links to a
  // directory listing of the sysfs USB devices.
  request.variables().setVar("UsbDeviceInfoPath", stat(kUsbDevicesFile, &st) == 0
                                                      ? "/info/file?/proc/bus/usb/devices"
                                                      : "/info/dir?/sys/bus/usb/devices");
  return 1;
}

int dirInfoPage(PageRequest &request) {
  return streamPath(request, "DirStream", "text/html", streamDirectoryBody);
}

int fileInfoPage(PageRequest &request) {
  return streamPath(request, "FileStream", "text/plain", streamFileBody);
}

// Each handler id is bound here once; the USB page is installed by installStreamPages instead.
void installInfoPages() {
  using H = PageHandlerId;
  setPageHandler(H::infoIndexPage, infoIndexPage);
  setPageHandler(H::dirInfoPage, dirInfoPage);
  setPageHandler(H::fileInfoPage, fileInfoPage);
  setPageHandler(H::devInfoPage, devInfoPage);
  setPageHandler(H::filterInfoPage, filterInfoPage);
  setPageHandler(H::threadsInfoPage, threadsInfoPage);
  setPageHandler(H::netInfoPage, netInfoPage);
  setPageHandler(H::wlanInfoPage, wlanInfoPage);
}

} // namespace vym::web
