#include "vevevadezi/vym/web/streams/info_pages.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/load_graph.h"
#include "vevevadezi/vym/core/runtime/load_history.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/netsvc/ip_filter.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/streams/device_statistics.h"
#include "vevevadezi/vym/web/streams/stream_bodies.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

constexpr const char *kUsbDevicesFile = "/proc/bus/usb/devices";
constexpr int kPartitions = 4;
// The mount points of the flash partitions 0..3; the fifth row is "RamFS".
constexpr const char *kMountPoints[kPartitions + 1] = {"/flash", "/etc", "", "", "/romfs"};

int streamPath(PageRequest &request, const char *name, const char *type, runtime::HtmlStream::Body body) {
  request.setContentType(type);
  std::string path = platform::appPath(request.formText());
  return runtime::HtmlStream::launch(new runtime::HtmlFileStream(name, path.c_str()), body);
}

void writeTime(runtime::HtmlStream &stream, const char *label, int64_t seconds) {
  struct tm t;
  if (!runtime::localTime(seconds, &t))
    memset(&t, 0, sizeof(t));
  stream.printf("%s %d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d ", label, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
}

void writeLoadGraph(runtime::HtmlStream &stream) {
  stream.printf("<H3> CPU/Memory load </H3>\n");
  files::writeLoadGraph();
  params::ParamTable *table = params::paramTable();
  params::Param *poll = table != nullptr ? table->find("cpuLoadPoll") : nullptr;
  int seconds = poll != nullptr ? atoi(poll->fileText().c_str()) : 0;
  stream.printf("<form name=\"two\" method=\"post\" action=\"/info/dev\">Seconds per sample: "
                "<input type=\"text\" name=\"pollI\" size=\"5\" value=\"%d\"> "
                "<input type=\"submit\" value=\"Set\"></form>\n",
                seconds);
  int64_t now = runtime::wallClockSeconds();
  writeTime(stream, "past:", now - static_cast<int64_t>(seconds) * runtime::kLoadHistoryLength);
  writeTime(stream, "now:", now);
  stream.printf("<br><img src=\"/bin/cpu.bmp\" alt=\"CPU/Memory load\"><br>\n"
                "Bars: CPU load; lines: used memory and memory not available.<p>\n");
}

void writePartitions(runtime::HtmlStream &stream) {
  stream.printf("<H3> Partitions </H3>\n<table border=1 cellpadding=3><tbody>\n"
                "<tr><th>Name<th>Size KB<th>Mount<th>Total KB<th>Used KB<th>Free KB</tr>\n");
  for (int n = 0; n <= kPartitions; ++n) {
    char name[64] = "RamFS";
    int sizeKb = 0;
    if (n < kPartitions && !files::readMtdPartition(n, &sizeKb, name))
      snprintf(name, sizeof(name), "mtd%d", n);
    const char *mount = kMountPoints[n];
    uint32_t total = 0, free = 0;
    stream.printf("<tr><td>%s<td>%d<td>%s", name, sizeKb, mount);
    if (mount[0] != '\0' && !files::diskSpaceKb(mount, &total, &free)) {
      stream.printf("<td colspan=3>%s</tr>\n", strerror(errno));
      continue;
    }
    stream.printf("<td>%u<td>%u<td>%u</tr>\n", total, total - free, free);
  }
  stream.printf("</tbody></table>\n");
}

const params::Param *indexedParam(const params::ParamTable &table, const char *family, int n) {
  return table.find(family, static_cast<int>(strlen(family)), n);
}

} // namespace

void writeFilterInfo(runtime::HtmlStream &stream) {
  stream.printf(
      "<H1> IP Filter </H1>\n<table border=1 cellpadding=5><tbody valign=top>\n"
      "<tr><th align=left> No <th align=left> On <th align=left> String <th align=left> Filter </tr>\n");
  params::ParamTable *table = params::paramTable();
  if (table == nullptr) {
    stream.printf("</tbody></table>\n");
    return;
  }
  int rows = table->maxIndex("ip_filter_", 10);
  for (int n = 1; n <= rows; ++n) {
    const params::Param *filter = indexedParam(*table, "ip_filter_", n);
    const params::Param *on = indexedParam(*table, "ip_filter_on_", n);
    std::string pattern = filter != nullptr ? filter->fileText() : "";
    std::string meaning;
    uint32_t addr = 0, mask = 0;
    if (!netsvc::parseIpFilter(pattern.c_str(), &addr, &mask, &meaning))
      meaning = "mismatch";
    stream.printf("<tr><td> %d <td> %s <td> %s <td> %s </tr>\n", n,
                  on != nullptr && on->isOn() ? "&radic;" : "&nbsp",
                  pattern.empty() ? "&nbsp" : htmlEscaped(pattern.c_str()).c_str(), meaning.c_str());
  }
  const params::Param *http = table->find("http_allowed");
  const params::Param *level = table->find("protection_level");
  stream.printf("HTTP Port:%d is %s blocked.<p>\n", 80, http != nullptr && http->isOn() ? "not" : "");
  stream.printf("Protection level is \"%s\"<p>\n",
                level != nullptr ? htmlEscaped(level->toText().c_str()).c_str() : "");
  stream.printf("</tbody></table>\n");
}

namespace {

// A new interval within the parameter's limits; a change empties the history.
void applyPollInterval(PageRequest &request) {
  const char *text = request.form().getFormVar("pollI");
  params::ParamTable *table = params::paramTable();
  params::Param *poll = table != nullptr ? table->find("cpuLoadPoll") : nullptr;
  // A count of seconds: digits only (no sign, nothing the number parser
  // would read as 0).
  if (text == nullptr || poll == nullptr || text[0] == '\0' || strspn(text, "0123456789") != strlen(text) ||
      poll->fileText() == text)
    return;
  params::ParamBatch batch;
  bool stored = poll->set(text) != 0; // refused outside the limits
  params::commitChanges(*table);
  if (stored)
    runtime::loadHistory().clear();
}

} // namespace

int infoIndexPage(PageRequest &request) {
  char uptime[64];
  text::formatUptime(runtime::tickCount(), uptime, sizeof(uptime));
  request.variables().setTextVar("Alivetime", uptime);
  request.variables().setVarf("Kickoffs", "%d", runtime::KickOff.load());
  struct stat st;
  request.variables().setVar("UsbDeviceInfoPath", stat(kUsbDevicesFile, &st) == 0
                                                      ? "/info/file?/proc/bus/usb/devices"
                                                      : "/info/dir?/sys/bus/usb/devices");
  return 1;
}

int filterInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("Filter Info"), writeFilterInfo);
}

int dirInfoPage(PageRequest &request) {
  return streamPath(request, "DirStream", "text/html", streamDirectoryBody);
}

int fileInfoPage(PageRequest &request) {
  return streamPath(request, "FileStream", "text/plain", streamFileBody);
}

void writeDevInfo(runtime::HtmlStream &stream) {
  writeLoadGraph(stream);
  writeDeviceStatistics(stream);
  writePartitions(stream);
}

int devInfoPage(PageRequest &request) {
  applyPollInterval(request);
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("DevInfo"), writeDevInfo);
}

void installInfoPages() {
  using H = PageHandlerId;
  setPageHandler(H::infoIndexPage, infoIndexPage);
  setPageHandler(H::dirInfoPage, dirInfoPage);
  setPageHandler(H::fileInfoPage, fileInfoPage);
  setPageHandler(H::devInfoPage, devInfoPage);
  setPageHandler(H::filterInfoPage, filterInfoPage);
}

} // namespace vym::web
