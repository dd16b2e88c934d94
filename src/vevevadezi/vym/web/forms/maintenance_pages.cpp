#include "vevevadezi/vym/web/forms/maintenance_pages.h"

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/forms/page_answers.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/streams/stream_bodies.h"

namespace vym::web {

namespace {

// The percent the progress bar shows at most before the restart.
constexpr int kShownPercentLimit = 96;
constexpr int kRestartRefreshSeconds = 15;

struct Download {
  const char *key;
  const char *file;
  runtime::HtmlStream::Body body;
  const char *name;
};

void parameterListBody(runtime::HtmlStream &stream) {
  streamParameterList(stream);
}
void hiddenListBody(runtime::HtmlStream &stream) {
  streamHiddenList(stream);
}

const Download kDownloads[] = {
    {"parameters", params::ParamTable::kFile, parameterListBody, "parameters.txt"},
    {"hidden", params::ParamTable::kFile, hiddenListBody, "hidden.txt"},
    {"cert_req.pem", "/flash/cert_req.pem", streamFileBody, "certreq.csr"},
    {"cert_self.pem", "/flash/cert_srv.pem", streamFileBody, "certssc.crt"},
    {"cert_forg.pem", "/flash/cert_fsrv.pem", streamFileBody, "certca.pem"},
    {"cpu.bmp", "/tmp/tmp.bmp", streamFileBody, "cpuUsage.bmp"},
};

std::atomic<const PageRegistry *> maintenancePageRegistry{nullptr};

// The message of a state; the percent done in *percent, the refresh set.
std::string stateMessage(PageRequest &request, int state, int *percent) {
  char buf[160];
  switch (state) {
  case maint::UpdatePrenatal:
    return text::getmuText("Idle (ready for update)");
  case maint::UpdateError: {
    char stateText[64];
    snprintf(buf, sizeof(buf), text::getmuText("Update %s:"), maint::updateResultText().c_str());
    std::string message = buf;
    if (maint::updateStateText(stateText, sizeof(stateText)) != nullptr)
      message += stateText;
    return message;
  }
  case maint::UpdateAlive:
    request.setRefreshDelay(1);
    return text::getmuText("Update is starting. Please wait...");
  case maint::UpdateVerifying:
  case maint::UpdateWorking:
  case maint::UpdateWaitingForRestart:
    request.setRefreshDelay(1);
    *percent = state == maint::UpdateWaitingForRestart ? 99 : (*percent > 98 ? 98 : *percent);
    snprintf(buf, sizeof(buf), text::getmuText("Update in progress: %d&#37; done. Please wait..."), *percent);
    return buf;
  case maint::UpdateRestart:
    request.setRefreshTarget(kDefaultRefresh);
    request.setRefreshDelay(kRestartRefreshSeconds);
    *percent = 100;
    return text::getmuText(kRestartingMessage);
  default:
    return "";
  }
}

} // namespace

int updateStatusVars(PageRequest &request) {
  request.setContentType("text/html");
  int state = maint::updateState();
  int percent = maint::updatePercentDone();
  if (state >= maint::UpdateAlive && state != maint::UpdateRestart) {
    const PageRegistry *pages = maintenancePageRegistry.load();
    if (pages != nullptr)
      pages->setRefreshToCurrent(request);
  }
  std::string message = stateMessage(request, state, &percent);
  std::string result = maint::updateResultText();
  if (!result.empty())
    request.variables().setTextVar("FlasherInfo", result.c_str());
  // The progress messages carry an entity of their own; the others may hold
  // the image's result text and are escaped.
  if (state >= maint::UpdateVerifying && state <= maint::UpdateWaitingForRestart)
    request.variables().setVar("DisplayMsg", message.c_str());
  else
    request.variables().setTextVar("DisplayMsg", message.c_str());
  request.variables().setVarf("DonePerCent", "%d",
                              percent > kShownPercentLimit ? kShownPercentLimit : percent);
  return percent;
}

int updatePage(PageRequest &request) {
  if (updateStatusVars(request) <= 0)
    return 1;
  return showPage(request, kUpdaterPage);
}

int updateCheckPage(PageRequest &request) {
  int fd = request.takeUploadFd();
  int result = fd >= 0 ? maint::startUpdateFromFile(fd) : -1;
  if (result != 0) {
    request.setRefreshTarget(kUpdatePage);
    request.setRefreshDelay(2);
    return showMessage(
        request, text::getmuText(request.uploadWasTooLarge() ? kUpdateTooLarge : kUpdateUnrecognizable));
  }
  request.setRefreshTarget(kUpdaterPage);
  request.setRefreshDelay(2);
  request.variables().setTextVar("DisplayMsg", text::getmuText(kUpdateVerified));
  return showPage(request, kUpdaterPage);
}

int resetPage(PageRequest &request) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return -1;
  table->resetToDefaults();
  return restartPage(request);
}

int fileDownloadPage(PageRequest &request) {
  const PageRegistry *pages = maintenancePageRegistry.load();
  int dirLength = 0;
  const char *path = pages != nullptr ? pages->currentPagePath(request.pageIndex(), &dirLength) : "";
  if (path[0] == '\0') {
    fprintf(stderr, "%s ERROR illegal pageIDX !! 0 <= %d < %d\n", "chkPageNo", request.pageIndex(),
            pages != nullptr ? pages->pageCount() : 0);
    return showMessage(request, text::getmuText("Invalid request."));
  }
  const char *last = path + dirLength + (path[dirLength] == '/' ? 1 : 0);
  for (const Download &d : kDownloads) {
    if (strncmp(last, d.key, strlen(d.key)) != 0)
      continue;
    if (strncmp(path, "/bin/", 5) == 0) {
      request.setContentType("application/octet-stream");
      std::string name = std::string(config::productInfo().default_name) + "_" + d.name;
      request.setAttachmentName(name.c_str());
    } else {
      request.setContentType("text/plain");
    }
    // The bodies open the stream's path as it stands: give them the resolved one.
    std::string file = platform::appPath(d.file);
    return runtime::HtmlStream::launch(new runtime::HtmlFileStream("GetFileStream", file.c_str()), d.body);
  }
  return showMessage(request, text::getmuText("Invalid request."));
}

void installMaintenancePages(const PageRegistry &pages) {
  maintenancePageRegistry.store(&pages);
  using H = PageHandlerId;
  setPageHandler(H::updateCheckPage, updateCheckPage);
  setPageHandler(H::updatePage, updatePage);
  setPageHandler(H::resetPage, resetPage);
  setPageHandler(H::fileDownloadPage, fileDownloadPage);
}

} // namespace vym::web
