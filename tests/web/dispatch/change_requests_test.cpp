// Which requests count as changes: every one a handler acts on, and no plain
// page view.
#include <gtest/gtest.h>

#include "vevevadezi/vym/web/dispatch/change_requests.h"
#include "vevevadezi/vym/web/http/request_parse.h"

using namespace vym::web;

namespace {

TEST(ChangeRequestsTest, EveryActingRequestAndNoView) {
  struct {
    int method;
    const char *page, *query;
    bool changes;
  } cases[] = {
      // Every POST: forms, uploads (no fields), the login, a restart.
      {kMethodPost, "/maintenance/setparams.cgi", "", true},
      {kMethodPost, "/maintenance/restart.cgi", "cold=1", true},
      {kMethodPost, "/index.html", "action=set&name=Admin", true},
      {kMethodPost, "/contact.html", "", true},
      // The fields the pages' buttons send.
      {kMethodGet, "/device/description.html", "action=set&sys_name=x", true},
      {kMethodGet, "/info/dev", "pollI=5", true},
      {kMethodGet, "/start.html", "disconnect=2", true},
      {kMethodGet, "/network/email.html", "checknow=1", true},
      {kMethodGet, "/device/relay.html", "clear=1", true},
      {kMethodGet, "/network/wlan.html", "scanNow=1", true},
      {kMethodGet, "/security/authentication.html", "EAProot=01234567.0", true},
      {kMethodGet, "/security/certificate.html", "delete_cert=1", true},
      {kMethodGet, "/security/certificate.html", "delete_forg=1", true},
      {kMethodGet, "/security/certificate.html", "delete_mime=1", true},
      {kMethodGet, "/security/certificate.html", "delete_ca=01234567", true},
      {kMethodGet, "/security/certificate.html", "delete_requ=1", true},
      {kMethodGet, "/security/port_access.html", "cold=1", true},
      {kMethodHead, "/device/description.html", "action=set", true},
      // Pages that act when visited.
      {kMethodGet, "/maintenance/restart.cgi", "", true},
      {kMethodGet, "/maintenance/reset.cgi", "", true},
      {kMethodHead, "/maintenance/reset.cgi", "", true},
      {kMethodGet, "/info/cleancerts", "", true},
      // The certificate generator's fields; without any it shows its state.
      {kMethodGet, "/security/certgen.cgi", "self_CN=x&sub_cert=1", true},
      {kMethodGet, "/security/certreq.cgi", "self_O=y", true},
      {kMethodGet, "/security/certgen.cgi", "", false},
      // Upload targets act only on a posted upload.
      {kMethodGet, "/maintenance/setparams.cgi", "", false},
      {kMethodGet, "/maintenance/updatecheck.html", "", false},
      {kMethodGet, "/security/certpstore.cgi", "", false},
      // Views.
      {kMethodGet, "/start.html", "", false},
      {kMethodGet, "/security/showca.html", "name=01234567&no=1", false},
      {kMethodGet, "/info/dir", "/flash", false},
      {kMethodGet, "/network/wlan.html", "scan=1&actions=set", false},
      {kMethodHead, "/maintenance/reset.html", "", false},
      {kMethodGet, nullptr, "", false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(requestChanges(c.method, c.page, FormFields(c.query)), c.changes)
        << c.method << " " << (c.page ? c.page : "-") << "?" << c.query;
  }
}

} // namespace
