// What request dispatch needs from the page table and the template engine,
// as two small interfaces that start-up installs (web::installDevicePages,
// web/device_pages.h) before the web server starts.
//
// Until then, and in the dispatch's own tests, the defaults serve: every path
// is row 0, "a file of the content image" (served raw, open to all, no
// handler), and template pages go out as they stand.
#pragma once

#include <memory>
#include <string>

namespace vym::web {

class HttpConnection;

class PageTable {
public:
  virtual ~PageTable() = default;
  // The row of a URL path: above 0 a page of the table, 0 the row of plain
  // files (served raw, open to all), -1 none (the request gets 404).
  virtual int findPage(const char *path) = 0;
  // The page's own path below the template directory ("/index.html").
  virtual const char *pagePath(int index) = 0;
  // True when the page is sent as it stands, without template expansion.
  virtual bool isRaw(int index) = 0;
  // 1 allowed, 0 refused (the request is redirected to the index page).
  virtual int checkAccess(int index, HttpConnection &conn) = 0;
  // The page's handler: <= 0 failed (500), 1 serve the page's file, else
  // (descriptor << 8) | the connection state to go on in.
  virtual int callHandler(int index, HttpConnection &conn) = 0;
  // The page that moves a plain HTTP client to HTTPS; a handler result.
  virtual int showRedirector(HttpConnection &conn) = 0;
  // The product's own page directory below the content image, "" none.
  virtual const char *modelName() = 0;
};

class TemplateExpander {
public:
  virtual ~TemplateExpander() = default;
  // Expands the template text read from fd (left open) for the request
  // (its variables, language and locale) into out, at most limit bytes; the
  // bytes written, -1 when the text cannot be read.
  virtual int expand(HttpConnection &conn, int fd, char *out, int limit) = 0;
  // The same for a template text already in memory (a file of the image
  // held for all requests); without an engine it is copied as it stands.
  virtual int expandText(HttpConnection &conn, const std::shared_ptr<const std::string> &text, char *out,
                         int limit);
};

// The objects in use (never null); null installs the defaults again. Set at
// start before "HTTPD" runs; the objects live for the rest of the process.
PageTable &pageTable();
void setPageTable(PageTable *table);
TemplateExpander &templateExpander();
void setTemplateExpander(TemplateExpander *expander);

} // namespace vym::web
