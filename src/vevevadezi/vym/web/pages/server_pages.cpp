#include "vevevadezi/vym/web/pages/server_pages.h"

#include <atomic>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {
// The parameters the list leaves out besides the hidden ones.
std::atomic<int (*)(PageRequest &, const char *)> showMessageFunction{nullptr};
std::atomic<int (*)(PageRequest &)> restartPageFunction{nullptr};

int showTranslatedMessage(PageRequest &request, const char *message) {
  auto show = showMessageFunction.load();
  return show != nullptr ? show(request, text::getmuText(message)) : -1;
}

// Loads the upload under the batch lock; the ParamAction bits of the change.
int loadUpload(params::ParamTable &table, int fd) {
  params::ParamBatch batch;
  lseek(fd, 0, SEEK_SET);
  table.loadFromFd(&fd);
  int actions = params::resetModified(table);
  if (actions & params::ParamAction::Save) {
    table.save(params::ParamTable::kFile);
  }
  return actions;
}

} // namespace

void setMessagePages(const MessagePages &pages) {
  showMessageFunction.store(pages.showMessage);
  restartPageFunction.store(pages.restartPage);
}

int setParamsPage(PageRequest &request, params::ParamTable &table) {
  int fd = request.takeUploadFd();
  if (fd < 0) {
    return showTranslatedMessage(request, kInvalidParamFile);
  }
  int actions = loadUpload(table, fd);
  if (actions & params::ParamAction::Reboot) {
    auto restart = restartPageFunction.load();
    return restart != nullptr ? restart(request) : -1;
  }
  if (actions & params::ParamAction::Restart) {
    runtime::TaskMessage changed{0, runtime::MsgConfigChanged, 0, 0};
    runtime::TaskRegistry::broadcast(&changed);
  }
  return showTranslatedMessage(request, actions != 0 ? kParamsChanged : kInvalidParamFile);
}

int showParamsPage(PageRequest &request, const params::ParamTable &table) {
  request.variables().setVarf("params#", "%d", table.countVisible(params::ParamFlags::WebUnlisted));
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
  PageHandler setParams = [](PageRequest &request) {
    params::ParamTable *table = params::paramTable();
    return table != nullptr ? setParamsPage(request, *table) : -1;
  };
  setPageHandler(PageHandlerId::setParamsPage, setParams);
}

} // namespace vym::web
