#include "vevevadezi/vym/web/device_pages.h"

#include <atomic>
#include <string>
#include <utility>

#include "vevevadezi/vym/web/forms/cert_pages.h"
#include "vevevadezi/vym/web/forms/form_pages.h"
#include "vevevadezi/vym/web/forms/maintenance_pages.h"
#include "vevevadezi/vym/web/forms/sdcard_page.h"
#include "vevevadezi/vym/web/front/front_pages.h"
#include "vevevadezi/vym/web/http/http_connection.h"
#include "vevevadezi/vym/web/pages/device_template_host.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/server_pages.h"
#include "vevevadezi/vym/web/streams/info_pages.h"
#include "vevevadezi/vym/web/streams/usb_info_page.h"
#include "vevevadezi/vym/web/template/template_reader.h"

namespace vym::web {

namespace {

class DevicePageTable : public PageTable {
public:
  explicit DevicePageTable(DevicePageRegistry &registry) : registry_(registry) {}
  int findPage(const char *path) override { return registry_.findPage(path); }
  const char *pagePath(int index) override { return registry_.currentPagePath(index, nullptr); }
  bool isRaw(int index) override { return registry_.isRawPage(index) != 0; }
  int checkAccess(int index, HttpConnection &conn) override { return registry_.checkAccess(index, conn); }
  int callHandler(int index, HttpConnection &conn) override { return registry_.callHandler(index, conn); }
  // The redirector page, refreshing to the start page on the HTTPS port.
  int showRedirector(HttpConnection &conn) override {
    conn.refreshTarget = "/start.html";
    conn.refreshSeconds = -3;
    conn.path = "/romfs/templates/redirector.html";
    conn.pageRaw = false;
    return 1;
  }
  const char *modelName() override {
    const char *model = registry_.modelName();
    return model != nullptr ? model : "";
  }

private:
  DevicePageRegistry &registry_;
};

class DeviceExpander : public TemplateExpander {
public:
  explicit DeviceExpander(const DeviceTemplateHost &host) : host_(host) {}
  // limit leaves the reserve of the output block behind it.
  int expand(HttpConnection &conn, int fd, char *out, int limit) override {
    std::string text;
    if (!host_.readOpenFile(fd, text)) {
      return -1;
    }
    TemplateReader reader(conn, host_, std::move(text));
    return reader.expand(out, out + limit, VariableStore::kNoIndex, TemplateReader::kNoStop);
  }
  int expandText(HttpConnection &conn, const std::shared_ptr<const std::string> &text, char *out,
                 int limit) override {
    TemplateReader reader(conn, host_, text);
    return reader.expand(out, out + limit, VariableStore::kNoIndex, TemplateReader::kNoStop);
  }

private:
  const DeviceTemplateHost &host_;
};

std::atomic<DevicePageRegistry *> devicePages{nullptr};

} // namespace

int saveWebSessions() {
  DevicePageRegistry *registry = devicePages.load();
  return registry != nullptr ? registry->saveSessions() : 0;
}

void installDevicePages(params::ParamTable &table, unsigned productId) {
  static DevicePageRegistry registry(table, productId, SessionTable::kFile);
  static DevicePageTable pages(registry);
  static DeviceTemplateHost host(registry);
  static DeviceExpander expander(host);
  installServerPageHandlers();
  installFormHandlers(registry);
  installFrontPages(registry);
  installStreamPages();
  installMaintenancePages(registry);
  installSdcardPage(registry);
  installInfoPages();
  installCertPages(registry);
  devicePages.store(&registry);
  setPageTable(&pages);
  setTemplateExpander(&expander);
}

} // namespace vym::web
