#include "vevevadezi/vym/web/dispatch/page_source.h"

#include <algorithm>
#include <atomic>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/web/http/http_connection.h"

namespace vym::web {

namespace {

// No page table installed: every file of the content image is a plain file.
class FilesOnlyTable : public PageTable {
public:
  int findPage(const char *path) override { return path != nullptr ? 0 : -1; }
  const char *pagePath(int) override { return ""; }
  bool isRaw(int) override { return true; }
  int checkAccess(int, HttpConnection &) override { return 1; }
  int callHandler(int, HttpConnection &) override { return 1; }
  // The redirector page of the content image, refreshing to the start page
  // on the HTTPS port.
  int showRedirector(HttpConnection &conn) override {
    conn.refreshTarget = "/start.html";
    conn.refreshSeconds = -3;
    conn.path = "/romfs/templates/redirector.html";
    conn.pageRaw = false;
    return 1;
  }
  const char *modelName() override { return ""; }
};

// No template engine installed: the template text goes out unexpanded.
class CopyExpander : public TemplateExpander {
public:
  int expand(HttpConnection &, int fd, char *out, int limit) override {
    int total = 0;
    while (total < limit) {
      ssize_t n = ::read(fd, out + total, static_cast<size_t>(limit - total));
      if (n < 0)
        return -1;
      if (n == 0)
        break;
      total += static_cast<int>(n);
    }
    return total;
  }
};

FilesOnlyTable defaultTable;
CopyExpander defaultExpander;
std::atomic<PageTable *> installedTable{nullptr};
std::atomic<TemplateExpander *> installedExpander{nullptr};

} // namespace

int TemplateExpander::expandText(HttpConnection &, const std::shared_ptr<const std::string> &text, char *out,
                                 int limit) {
  size_t n = text != nullptr ? std::min(text->size(), static_cast<size_t>(limit > 0 ? limit : 0)) : 0;
  memcpy(out, text != nullptr ? text->data() : "", n);
  return static_cast<int>(n);
}

PageTable &pageTable() {
  PageTable *t = installedTable.load();
  return t != nullptr ? *t : defaultTable;
}

void setPageTable(PageTable *table) {
  installedTable.store(table);
}

TemplateExpander &templateExpander() {
  TemplateExpander *e = installedExpander.load();
  return e != nullptr ? *e : defaultExpander;
}

void setTemplateExpander(TemplateExpander *expander) {
  installedExpander.store(expander);
}

} // namespace vym::web
