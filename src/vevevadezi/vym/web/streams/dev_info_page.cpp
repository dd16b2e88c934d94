#include "vevevadezi/vym/web/streams/dev_info_page.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/load_graph.h"
#include "vevevadezi/vym/core/runtime/load_history.h"
#include "vevevadezi/vym/core/runtime/local_time.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/streams/device_statistics.h"

namespace vym::web {

namespace {

constexpr int kPartitions = 4;
// The mount points of the flash partitions 0..3; the fifth row is "RamFS".
constexpr const char *kMountPoints[kPartitions + 1] = {"/flash", "/etc", "", "", "/romfs"};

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
  int seconds = poll != nullptr ? text::leadingInt(poll->fileText().c_str()) : 0;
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

} // namespace vym::web
