#include "vevevadezi/vym/web/pages/page_registry.h"

#include <algorithm>
#include <atomic>
#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::web {

namespace {

std::atomic<PageHandler> installedHandlers[static_cast<int>(PageHandlerId::count)];

bool endsWith(const char *text, const char *suffix) {
  size_t n = strlen(text);
  size_t m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

} // namespace

void setPageHandler(PageHandlerId id, PageHandler handler) {
  int i = static_cast<int>(id);
  if (i > 0 && i < static_cast<int>(PageHandlerId::count)) {
    installedHandlers[i].store(handler);
  }
}

PageHandler pageHandler(PageHandlerId id) {
  int i = static_cast<int>(id);
  return i > 0 && i < static_cast<int>(PageHandlerId::count) ? installedHandlers[i].load() : nullptr;
}

PageRegistry::PageRegistry(const PageEntry *table, int count, params::ParamTable &params)
    : table_(table), count_(table != nullptr ? count : 0), params_(params) {
  for (int i = 0; i < count_; ++i) {
    byPath_.push_back(i);
  }
  std::stable_sort(byPath_.begin(), byPath_.end(),
                   [this](int a, int b) { return strcmp(table_[a].path, table_[b].path) < 0; });
}

int PageRegistry::chkPageNo(int index) const {
  if (index >= 0 && index < count_) {
    return 1;
  }
  fprintf(stderr, "%s ERROR illegal pageIDX !! 0 <= %d < %d\n", "chkPageNo", index, count_);
  return 0;
}

int PageRegistry::findPage(const char *path) const {
  if (count_ <= 0 || path == nullptr) {
    return -1;
  }
  // The first row of that path, as a scan in row order finds it.
  auto at = std::lower_bound(byPath_.begin(), byPath_.end(), path,
                             [this](int row, const char *p) { return strcmp(table_[row].path, p) < 0; });
  if (at != byPath_.end() && strcmp(table_[*at].path, path) == 0) {
    return *at;
  }
  if (strlen(path) < 6) {
    return 0;
  }
  return endsWith(path, ".html") ? -1 : 0;
}

int PageRegistry::isRawPage(int index) const {
  return chkPageNo(index) && table_[index].kind == PageKind::Raw ? 1 : 0;
}

int PageRegistry::callHandler(int index, PageRequest &request) const {
  if (!chkPageNo(index)) {
    return 0;
  }
  PageHandler handler = pageHandler(table_[index].handler);
  return handler != nullptr ? handler(request) : 1;
}

const char *PageRegistry::currentPagePath(int index, int *dirLength) const {
  if (index < 0 || index >= count_) {
    if (dirLength != nullptr) {
      *dirLength = 0;
    }
    return "";
  }
  const char *path = table_[index].path;
  const char *slash = strrchr(path, '/');
  if (dirLength != nullptr) {
    *dirLength = slash != nullptr ? static_cast<int>(slash - path) : 0;
  }
  return path;
}

const char *PageRegistry::lastSlash(int index) const {
  if (!chkPageNo(index)) {
    return "";
  }
  const char *slash = strrchr(table_[index].path, '/');
  return slash != nullptr ? slash + 1 : table_[index].path;
}

void PageRegistry::setRefreshToCurrent(PageRequest &request) const {
  int index = request.pageIndex();
  request.setRefreshTarget(index >= 0 && index < count_ ? table_[index].path : "/index.html");
}

std::string PageRegistry::productName() const {
  return config::productInfo().product_name;
}

int PageRegistry::paramRowCount(const char *name) const {
  if (name == nullptr) {
    return 1;
  }
  size_t n = strlen(name);
  if (n > 1 && name[n - 1] == '_') {
    return params_.maxIndex(name, static_cast<int>(n));
  }
  params::Param *param = params_.find(name);
  return param != nullptr ? param->rowCount() : 0;
}

// A name ending in '_' (at least 3 characters) with an index names a family
// member, whose current value is asked for; any other name is asked with the
// index as selector (a list's row key, with kDisplayColumn its display text; a
// negative selector the current value).
bool PageRegistry::paramText(const char *name, int index, std::string &text) const {
  text.clear();
  if (name == nullptr) {
    return false;
  }
  size_t n = strlen(name);
  if (n >= 3 && name[n - 1] == '_' && index >= 0) {
    std::string member = std::string(name) + std::to_string(index);
    params::Param *param = params_.find(member.c_str());
    if (param == nullptr) {
      return false;
    }
    text = param->text(index | params::P3List::kSelected);
    return true;
  }
  params::Param *param = params_.find(name);
  if (param == nullptr) {
    return false;
  }
  text = param->text(index);
  return true;
}

DevicePageRegistry::DevicePageRegistry(params::ParamTable &params, unsigned productId,
                                       const char *sessionsFile)
    : PageRegistry(kDevicePages, kDevicePageCount, params), sessions_(params),
      sessionsFile_(sessionsFile != nullptr ? sessionsFile : "") {
  if (!sessionsFile_.empty()) {
    sessions_.load(sessionsFile_.c_str());
  }
  setSessions(&sessions_);
  if (config::productTraits(productId).ownPages) {
    modelName_ = kOwnPagesModel;
  }
}

DevicePageRegistry::~DevicePageRegistry() {
  setSessions(nullptr);
  saveSessions();
}

int DevicePageRegistry::saveSessions() {
  return sessionsFile_.empty() ? 0 : sessions_.save(sessionsFile_.c_str());
}

void PageRegistry::countLogins(int *admins, int *users) const {
  *admins = 0;
  *users = 0;
  if (sessions_ != nullptr) {
    sessions_->countLogins(admins, users);
  }
}

} // namespace vym::web
