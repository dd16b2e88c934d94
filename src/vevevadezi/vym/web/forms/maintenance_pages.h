// The maintenance pages: the update upload and its progress, the reset to the
// built-in defaults, and the downloads (parameter lists, certificates, the
// load graph).
//
// Every one is reached through the page registry's dispatch, so the access
// level of its row and the server's checks of changing requests apply before
// a handler runs.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

class PageRegistry;

// The messages of the update pages (translated when shown).
inline constexpr const char *kUpdateVerified = "Update file is verified. Please wait...";
inline constexpr const char *kUpdateUnrecognizable =
    "Unrecognizable update file: the file is wrong or corrupted.";
// An upload above the server's limit (HttpConnection::kMaxUpload) never
// reaches the pre-check: it is refused for its size.
inline constexpr const char *kUpdateTooLarge =
    "Update file too large: an update file holds at most 8192000 bytes.";
inline constexpr const char *kUpdaterPage = "/maintenance/updater.html";
inline constexpr const char *kUpdatePage = "/maintenance/update.html";

// "/maintenance/updatecheck.html": hands an uploaded image that passes the
// pre-check (no update running, size and magic right) to the image writer and
// shows the progress page; anything else is refused with a message (an
// upload too large for the server with its own) and changes nothing.
int updateCheckPage(PageRequest &request);
// Sets "DisplayMsg", "FlasherInfo" and "DonePerCent" from the update state and
// the refresh that follows the installation; the percent done.
int updateStatusVars(PageRequest &request);
// "/maintenance/update.html", ".../updater.html": the progress while an
// update runs, else the page itself.
int updatePage(PageRequest &request);
// "/maintenance/reset.cgi": deletes the parameter file and restarts.
int resetPage(PageRequest &request);
// The downloads: the last component of the page's path chooses the file, the
// body writer and, under "/bin/", the attachment name.
int fileDownloadPage(PageRequest &request);

// Installs the handlers above in the page table.
void installMaintenancePages(const PageRegistry &pages);

} // namespace vym::web
