/*
 * Renders the IP filter page with one row per numbered filter parameter, from 1 up to the table's
 * highest index. Each row shows the filter's on-switch, its text and the address/mask meaning
 * parseIpFilter derives, and the HTTP blocking state and protection level follow. filterInfoPage
 * sets the content type and hands writeFilterInfo to a new HtmlStream task.
 */
#include "vevevadezi/vym/web/streams/filter_info_page.h"

#include <stdint.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/netsvc/ip_filter.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

// Looks a parameter up by family prefix and number, e.g. ("ip_filter_", 3) for the third filter.
const params::Param *indexedParam(const params::ParamTable &table, const char *family, int n) {
  return table.find(family, static_cast<int>(strlen(family)), n);
}

} // namespace

void writeFilterInfo(runtime::HtmlStream &stream) {
  stream.printf(
      "<H1> IP Filter </H1>\n<table border=1 cellpadding=5><tbody valign=top>\n"
      "<tr><th align=left> No <th align=left> On <th align=left> String <th align=left> Filter </tr>\n");
  params::ParamTable *table = params::paramTable();
  // Without a parameter table the page ends after the header row.
  if (table == nullptr) {
    stream.printf("</tbody></table>\n");
    return;
  }
  int rows = table->maxIndex("ip_filter_", 10);
  for (int n = 1; n <= rows; ++n) {
    const params::Param *filter = indexedParam(*table, "ip_filter_", n);
    const params::Param *on = indexedParam(*table, "ip_filter_on_", n);
    // A missing filter parameter counts as an empty pattern, and whatever parseIpFilter rejects is
    // shown as "mismatch".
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
  // Port 80 is printed as a fixed number, and the sentence reads "not blocked" only when
  // http_allowed exists and is on.
  stream.printf("HTTP Port:%d is %s blocked.<p>\n", 80, http != nullptr && http->isOn() ? "not" : "");
  stream.printf("Protection level is \"%s\"<p>\n",
                level != nullptr ? htmlEscaped(level->toText().c_str()).c_str() : "");
  stream.printf("</tbody></table>\n");
}

int filterInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("Filter Info"), writeFilterInfo);
}

} // namespace vym::web
