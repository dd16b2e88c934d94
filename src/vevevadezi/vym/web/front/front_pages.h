// The pages a visitor meets first: the login form ("/index.html"), the start
// page ("/start.html") with the device overview and the USB port table, and
// the logout page ("/exit.html").
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

class DevicePageRegistry;
class LoginGuard;
class SessionTable;

// The messages of the login page (translated when shown).
inline constexpr const char *kWrongName =
    "The user name is incorrect. Type your user name and password again.";
inline constexpr const char *kWrongPassword =
    "The password is incorrect. Check your user name, then type your password again.";
inline constexpr const char *kNoLoginSlot =
    "The maximum number of users has been reached. Please try again later.";
inline constexpr const char *kLoginWait = "Too many failed log-ins. Please try again in %d seconds.";
// Attributes of the session cookie: no script reads it, and no other site's
// page can make the browser send it.
inline constexpr const char *kSessionCookieAttributes = "; PATH=/; HttpOnly; SameSite=Strict";

// What the front pages reach outside the web server: the disconnection of a
// USB port's devices (installed by the daemon's wiring; until then a request
// to disconnect does nothing).
struct FrontPageHooks {
  // Takes the devices of port (1..ports) from their clients.
  void (*disconnectPort)(int port);
};
void setFrontPageHooks(const FrontPageHooks &hooks);
bool frontPageHooksInstalled();

// "/index.html": with logins on, a posted name and password open a session
// and redirect to the start page with the session cookie; wrong ones are
// answered on the page. Without logins the page redirects to the start page.
int loginPage(PageRequest &request, const FormContext &form, SessionTable &sessions, LoginGuard &guard);
// "/start.html": the device overview, the power and link indicators and the
// USB port table; "disconnect=<port>" from an administrator frees a port.
int startPage(PageRequest &request, const FormContext &form);
// "/exit.html": ends the request's session and shows the login page.
int exitPage(PageRequest &request, SessionTable &sessions);
// The USB settings pages: the configuration road and the port table.
int usbPage(PageRequest &request, const FormContext &form);

// Installs the handlers above over the device's registry (which lives as long
// as the process) and its session table.
void installFrontPages(DevicePageRegistry &registry);

} // namespace vym::web
