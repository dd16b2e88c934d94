#include "vevevadezi/vym/web/dispatch/change_requests.h"

#include <string.h>

#include "vevevadezi/vym/web/http/request_parse.h"

namespace vym::web {

namespace {

// Fields whose presence makes a handler act, whatever page they are sent to.
constexpr const char *kChangingFields[] = {
    "action",      // a settings form, the login
    "cold",        // a restart with a cold start
    "pollI",       // the load sampling interval (/info/dev)
    "disconnect",  // free a port (/start.html)
    "checknow",    // poll the mailbox now (/network/email.html)
    "clear",       // forget the relay's events and open it (/device/relay.html)
    "scanNow",     // a Wi-Fi scan (/network/wlan.html)
    "EAProot",     // the EAP root certificate (wlan, authentication)
    "delete_cert", // the certificate page's delete buttons
    "delete_forg", "delete_mime", "delete_ca", "delete_requ",
};

// Pages that act when they are visited, fields or not. The upload targets
// (parameter file, update image, certificate stores) act only on a posted
// upload; a GET of them only shows a message.
constexpr const char *kChangingPages[] = {"/maintenance/restart.cgi", "/maintenance/reset.cgi",
                                          "/info/cleancerts"};

// Pages on which every field is an input of a change (the generator's
// certificate fields); without fields they only show a state.
constexpr const char *kFormOnlyPages[] = {"/security/certgen.cgi", "/security/certreq.cgi"};

template <size_t N>
bool listed(const char *const (&list)[N], const char *path) {
  for (const char *entry : list)
    if (strcmp(entry, path) == 0)
      return true;
  return false;
}

} // namespace

bool requestChanges(int method, const char *pagePath, const FormFields &form) {
  if (method == kMethodPost)
    return true;
  for (const char *field : kChangingFields)
    if (form.getFormVar(field) != nullptr)
      return true;
  if (pagePath == nullptr)
    return false;
  return listed(kChangingPages, pagePath) || (!form.empty() && listed(kFormOnlyPages, pagePath));
}

} // namespace vym::web
