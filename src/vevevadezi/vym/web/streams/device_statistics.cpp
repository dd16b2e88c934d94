/*
 * Writes a three-row HTML table of the web server's page figures and the variable store's peak
 * use. Each row pairs a measured value with its limit and the path of the page it was measured on.
 */
#include "vevevadezi/vym/web/streams/device_statistics.h"

#include <string>

#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/dispatch/page_statistics.h"
#include "vevevadezi/vym/web/template/html_escape.h"
#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::web {

namespace {

// The path of a page index, or the marker of a figure that names no page.
std::string pageName(int index) {
  // Negative indexes, and ones for which the page table gives no path or an empty one, get the
  // marker instead of a path.
  const char *path = index >= 0 ? pageTable().pagePath(index) : nullptr;
  if (path == nullptr || path[0] == '\0')
    return "illegal index?!";
  return htmlEscaped(path);
}

void row(runtime::HtmlStream &stream, const char *name, long value, const char *relation, long limit,
         int page) {
  stream.printf("<tr><td> %s <td> %ld <td> %s %ld <td> %s </tr>\n", name, value, relation, limit,
                pageName(page).c_str());
}

} // namespace

void writeDeviceStatistics(runtime::HtmlStream &stream) {
  // Both snapshots are taken before anything is written.
  PageStatistics pages = pageStatistics();
  VariableStore::Statistics store = VariableStore::statistics();
  stream.printf("<H3> Device statistics </H3>\n");
  stream.printf("<table border=1 cellpadding=2><tbody>\n");
  row(stream, "Max PageSize", pages.maxSize, "of", pages.maxSizeLimit, pages.maxSizePage);
  // A negative room left prints as 0.
  row(stream, "Min PageLeft", pages.minLeft < 0 ? 0 : pages.minLeft, "of", pages.minLeftLimit,
      pages.minLeftPage);
  row(stream, "Max VBuffer", static_cast<long>(store.maxUsed), "of", static_cast<long>(store.maxCapacity),
      store.maxUsedPage);
  stream.printf("</tbody></table>\n");
}

} // namespace vym::web
