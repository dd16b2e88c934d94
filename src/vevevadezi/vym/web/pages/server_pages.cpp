#include "vevevadezi/vym/web/pages/server_pages.h"

#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {
// The parameters the list leaves out besides the hidden ones.
constexpr uint32_t kUnlisted = params::ParamFlags::ReadOnly | params::ParamFlags::NoSnmp;
} // namespace

int showParamsPage(PageRequest &request, const params::ParamTable &table) {
  request.variables().setVarf("params#", "%d", table.countVisible(kUnlisted));
  return 1;
}

int showParamsPage(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr) {
    return -1;
  }
  return showParamsPage(request, *table);
}

void installServerPageHandlers() {
  PageHandler showParams = [](PageRequest &request) { return showParamsPage(request); };
  setPageHandler(PageHandlerId::showParamsPage, showParams);
}

} // namespace vym::web
