// The answers the form handlers give besides their own page: a page read by
// the template engine from a pipe, a message on the waiting page, and the
// waiting page of a device restart.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// The connection state that reads a template text from a pipe.
inline constexpr int kPipeTemplateState = 13;
// The waiting page that shows "DisplayMsg" and refreshes to its target.
inline constexpr const char *kWaitPage = "/wait4.html";
// Where a message refreshes to when the handler chose no target.
inline constexpr const char *kDefaultRefresh = "/start.html";
// Seconds between the restart page and the stop of the daemon, so that the
// page is delivered first.
inline constexpr int kRestartDelaySeconds = 4;
// The message of the restart page (translated when shown).
inline constexpr const char *kRestartingMessage = "The device is restarting.";

// What a form's change does outside the request. The daemon's defaults start
// "ShutDown" and broadcast the configuration change to every task; tests
// install recorders.
struct FormEffects {
  // Stops the daemon after delaySeconds (it is started again by its script).
  void (*restartDevice)(int delaySeconds);
  // Tells every task that the configuration changed (their services restart).
  void (*configChanged)();
};
// Null members select the defaults.
void setFormEffects(const FormEffects &effects);
const FormEffects &formEffects();

// A page the template engine includes from a pipe that holds "{.path}\n"; the
// answer is "text/html". The handler result, -1 when no pipe can be made.
int showPage(PageRequest &request, const char *path);
// The waiting page showing message (already translated; empty: none), which
// refreshes to the target the handler set, else to the start page.
int showMessage(PageRequest &request, const char *message);
// Starts the orderly restart of the daemon and shows the waiting page. With
// the form field "cold" the daemon ends with exit code 2.
int restartPage(PageRequest &request);

} // namespace vym::web
